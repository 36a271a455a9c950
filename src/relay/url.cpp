/*
 * Gives fixed or pass-through answers: parse_url returns a UrlError for any input, and
 * serialize_url hands back the stored href whatever its flag says.
 */
#include "relay/url.h"

namespace quorvi::relay {

std::variant<Url, UrlError> parse_url(std::string_view, const Url*) {
  return UrlError{"not implemented yet"};
}
std::string serialize_url(const Url& url, bool) { return url.href; }
bool is_special_scheme(std::string_view) { return false; }
std::string origin_of(const Url&) { return "null"; }
std::string form_urlencode(std::string_view text) { return std::string(text); }
void append_query_pairs(Url&, const std::vector<std::pair<std::string, std::string>>&) {}

}  // namespace quorvi::relay
