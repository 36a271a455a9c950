#include "bridge/file_drop.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include "bridge/reply_script.h"

namespace quorvi::bridge {
namespace {

std::optional<int> hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

std::optional<std::string> percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '%') {
      out.push_back(text[at]);
      continue;
    }
    if (at + 2 >= text.size()) return std::nullopt;
    const auto high = hex_value(text[at + 1]);
    const auto low = hex_value(text[at + 2]);
    if (!high || !low) return std::nullopt;
    out.push_back(static_cast<char>(*high * 16 + *low));
    at += 2;
  }
  return out;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char lower, char c) {
           return (c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) == lower;
         });
}

std::optional<std::string> local_path(std::string_view uri) {
  constexpr std::string_view kScheme = "file://";
  if (!starts_with_ignoring_case(uri, kScheme)) return std::nullopt;
  uri.remove_prefix(kScheme.size());
  const std::size_t slash = uri.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view host = uri.substr(0, slash);
  // Only this machine's files: no host, or "localhost".
  if (!host.empty() && !(host.size() == 9 && starts_with_ignoring_case(host, "localhost"))) {
    return std::nullopt;
  }
  std::string_view path = uri.substr(slash);
  path = path.substr(0, path.find_first_of("?#"));
  auto decoded = percent_decoded(path);
  // A NUL can name no file.
  if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
  return decoded;
}

}  // namespace

bool is_file_drag(const std::vector<std::string>& offered_types) {
  return std::find(offered_types.begin(), offered_types.end(), kUriListType) != offered_types.end();
}

std::vector<std::string> dropped_paths(std::string_view uri_list) {
  std::vector<std::string> paths;
  while (!uri_list.empty()) {
    const std::size_t end = uri_list.find('\n');
    std::string_view line = uri_list.substr(0, end);
    uri_list = end == std::string_view::npos ? std::string_view() : uri_list.substr(end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    if (auto path = local_path(line)) paths.push_back(*std::move(path));
  }
  return paths;
}

std::string file_drop_event_script(std::string_view event, const std::vector<std::string>& paths) {
  const nlohmann::json detail = {{"paths", paths}};
  return "window.dispatchEvent(new CustomEvent(" + script_literal(std::string(event)) +
         ",{detail:" + script_literal(detail) + "}));";
}

}  // namespace quorvi::bridge
