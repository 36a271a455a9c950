#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvi::bridge {

// Files dragged over the window are the shell's, not the web view's: the
// view never opens them or inserts their names, and the page hears about
// them as window events it may listen for:
//   window.addEventListener("quorvi://file-drop", e => e.detail.paths)
inline constexpr std::string_view kFileDropHoverEvent = "quorvi://file-drop-hover";
inline constexpr std::string_view kFileDropEvent = "quorvi://file-drop";
inline constexpr std::string_view kFileDropCancelledEvent = "quorvi://file-drop-cancelled";

// The MIME type a drag of files (or links) offers. A drag that offers it is
// taken by the shell; any other drag (text) goes to the web view as usual.
inline constexpr std::string_view kUriListType = "text/uri-list";
bool is_file_drag(const std::vector<std::string>& offered_types);

// The local paths named by a text/uri-list: "file:" URIs of this machine
// (no host, or "localhost"), percent-decoded. Other URIs and comment lines
// are left out.
std::vector<std::string> dropped_paths(std::string_view uri_list);

// A script that dispatches `event` on the page's window with
// detail {paths: [...]}.
std::string file_drop_event_script(std::string_view event, const std::vector<std::string>& paths);

}  // namespace quorvi::bridge
