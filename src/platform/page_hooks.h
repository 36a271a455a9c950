#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvi::platform {

// One answer for a request to the page scheme.
struct SchemeResponse {
  int status = 404;
  std::string content_type;  // none when empty
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Where a drag of files over the window is.
enum class FileDropStage { kHover, kDrop, kCancelled };

// How drags of files become page events: a drag whose offered types
// `accepts` takes is the shell's, its data is asked for as `data_type`, and
// the page gets the script `script` makes of that data (empty when the drag
// was cancelled).
struct FileDropHooks {
  std::string data_type;
  std::function<bool(const std::vector<std::string>& offered_types)> accepts;
  std::function<std::string(FileDropStage stage, std::string_view data)> script;
};

// What becomes of a link the user activated on the page: the address the
// desktop is to open, or why nothing is opened.
struct LinkDecision {
  bool open = false;
  std::string address_or_reason;
};

// How links the user activates leave the window: `decide` rules on the
// link's address, and the page gets the script `failure_script` makes of the
// reason when the address is refused or the desktop cannot open it.
struct LinkHooks {
  std::function<LinkDecision(std::string_view uri)> decide;
  std::function<std::string(std::string_view reason)> failure_script;
};

// What the shell does with a download the page starts: ask the user where
// to save (the page then hears the choice), save it where the user chose, or
// only tell the page why not.
struct DownloadPlan {
  enum class Kind { kAsk, kSave, kRefuse };
  Kind kind = Kind::kAsk;
  std::string uri;          // kSave: the address to download
  std::string destination;  // kSave: the file it is written to
  // kSave: called once the download has ended, with the reason when it did
  // not complete; returns the script that tells the page.
  std::function<std::string(std::optional<std::string> failure)> finish;
  std::string script;  // kRefuse: what the page is told
};

// How the page's exports reach the disk. The page starts downloads of its
// own Blob URLs; `plan` rules on each, and the save dialog's answer (a path,
// or none when cancelled) becomes the script `chosen` makes of it.
struct ExportHooks {
  std::string dialog_title;
  std::function<std::string()> suggested_name;
  std::function<DownloadPlan(std::string_view uri)> plan;
  std::function<std::string(std::optional<std::string> path)> chosen;
};

// What the page-facing side of the application plugs into the window shell.
struct PageHooks {
  std::string page_scheme;            // answered by `serve_page`
  std::string page_origin;            // scheme + "://localhost"
  std::string document_start_script;  // installed in the top frame of every document
  std::string message_handler_name;   // the page posts call records here
  std::string reply_receiver_name;    // window function taking answers whose document is gone
  std::function<SchemeResponse(std::string_view uri)> serve_page;
  FileDropHooks file_drops;
  LinkHooks links;
  ExportHooks exports;
};

}  // namespace quorvi::platform
