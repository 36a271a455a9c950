/*
 * Decides whether a drag carries files, turns its URI list into local paths, and builds the script
 * that tells the page about them. The list is read line by line, and a line that names no local
 * file is skipped without failing the rest. Nothing here touches the disk, so a returned path may
 * not exist.
 */
#include "bridge/file_drop.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include "bridge/reply_text.h"
#include "text/ascii.h"
#include "text/percent.h"

namespace quorvi::bridge {
namespace {

// The path a URI names on this machine; nothing for any other URI.
std::optional<std::string> local_path(std::string_view uri) {
  constexpr std::string_view kScheme = "file://";
  if (!text::starts_with_ignoring_case(uri, kScheme)) return std::nullopt;
  uri.remove_prefix(kScheme.size());
  const std::size_t slash = uri.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view host = uri.substr(0, slash);
  // Only this machine's files: no host, or "localhost".
  if (!host.empty() && !text::equals_ignoring_case(host, "localhost")) {
    return std::nullopt;
  }
  std::string_view path = uri.substr(slash);
  // Cut before decoding, so an escaped "%23" stays in the file name as '#'.
  path = path.substr(0, path.find_first_of("?#"));
  auto decoded = text::percent_decode_strict(path);
  // A NUL can name no file.
  if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
  return std::move(decoded).value();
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
    // Advanced before the line is judged, so the `continue` below cannot loop forever; a last line
    // without a line feed empties the list.
    uri_list = end == std::string_view::npos ? std::string_view() : uri_list.substr(end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    if (auto path = local_path(line)) paths.push_back(*std::move(path));
  }
  return paths;
}

// Both values pass through script_literal, so quotes in a file name cannot end the script's
// string. No paths gives {"paths":[]}.
std::string file_drop_event_script(std::string_view event, const std::vector<std::string>& paths) {
  const nlohmann::json detail = {{"paths", paths}};
  return "window.dispatchEvent(new CustomEvent(" + script_literal(std::string(event)) +
         ",{detail:" + script_literal(detail) + "}));";
}

}  // namespace quorvi::bridge
