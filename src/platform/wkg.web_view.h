#pragma once

#include <functional>
#include <string>

#include "platform/toolkit.h"

namespace quorvi::platform {

// True when `uri` belongs to the page origin (`origin` is "scheme://host").
bool is_page_origin_uri(const std::string& origin, const char* uri);

struct WebViewOptions {
  WebKitWebContext* context = nullptr;
#if GTK_MAJOR_VERSION >= 4
  WebKitNetworkSession* network_session = nullptr;  // the website data's
#endif
  WebKitUserContentManager* content_manager = nullptr;
  std::string page_origin;
  bool developer_tools = false;
  bool controlled_by_automation = false;
  // Given the address of a link outside the page origin that the user
  // clicked (or activated with Enter); the view itself never loads it.
  std::function<void(const char* uri)> on_link_activated;
};

// Creates the window's web view. It never leaves the page origin: other
// navigations (links, locations, forms, file drops, redirects) and new
// windows are refused, so no other document can ever post to the host. A
// user's activation of a link to another origin is handed to
// `on_link_activated` instead. The context menu offers no way to open or
// download a link or image. The returned view is floating.
WebKitWebView* create_web_view(const WebViewOptions& options);

}  // namespace quorvi::platform
