#include "relay/scope.h"

namespace quorvi::relay {
UrlScope::UrlScope(const std::vector<std::string>&) {}
UrlScope UrlScope::for_base_url(std::string_view) { return UrlScope({}); }
bool UrlScope::allows(std::string_view) const { return false; }
std::string scope_pattern_for_base_url(std::string_view) { return {}; }
}  // namespace quorvi::relay
