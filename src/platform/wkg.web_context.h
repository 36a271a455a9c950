#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/gobject_ptr.h"
#include "platform/page_hooks.h"
#include "platform/toolkit.h"

namespace quorvi::platform {

// Answers one request to the page scheme from its URI.
using SchemeHandler = std::function<SchemeResponse(std::string_view uri)>;

// The web context and where the views keep their website data. WebKitGTK's
// 4.1 API keeps the data with the context; with the 6.0 API a network
// session holds it, and every view is given that session.
struct WebContext {
  GObjectPtr<WebKitWebContext> context;
#if GTK_MAJOR_VERSION >= 4
  GObjectPtr<WebKitNetworkSession> network_session;
#endif
};

// The web context: persistent website data (local storage keeps the session
// token across launches) in folders private to the user, and `scheme`
// answered by `serve`, which the context keeps as long as it lives.
WebContext create_web_context(const std::string& identifier, const std::string& scheme,
                              SchemeHandler serve);

}  // namespace quorvi::platform
