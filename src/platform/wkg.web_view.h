#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace quorvi::platform {

// True when `uri` belongs to the page origin (`origin` is "scheme://host").
bool is_page_origin_uri(const std::string& origin, const char* uri);

struct WebViewOptions {
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content_manager = nullptr;
  std::string page_origin;
  bool developer_tools = false;
  bool controlled_by_automation = false;
};

// Creates the window's web view. It never leaves the page origin: other
// navigations (links, file drops, scripts) and new windows are refused, so no
// other document can ever post to the host. The returned view is floating.
WebKitWebView* create_web_view(const WebViewOptions& options);

}  // namespace quorvi::platform
