#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/toolkit.h"

#include "platform/page_hooks.h"

namespace quorvi::platform {

// True when `uri` is one of the page's own Blob URLs ("blob:" + origin + "/…").
bool is_page_blob_uri(const std::string& origin, const char* uri);

// Every download of the window goes through here: a page's Blob URL is
// ruled on by the export hooks (ask where to save, save where the user
// chose, or refuse), and any other download is cancelled before it writes
// anything. The page hears each outcome through scripts given to `tell_page`.
class PageDownloads {
 public:
  using TellPage = std::function<void(const std::string& script)>;

  PageDownloads(std::string page_origin, ExportHooks hooks, TellPage tell_page);
  ~PageDownloads();
  PageDownloads(const PageDownloads&) = delete;
  PageDownloads& operator=(const PageDownloads&) = delete;

  // Watches every download that `view`'s web context (network session with
  // GTK 4) starts.
  void guard(WebKitWebView* view, GtkWidget* window);

  // The page asked to go to `uri`, one of its Blob URLs.
  void request(const char* uri);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quorvi::platform
