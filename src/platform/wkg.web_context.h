#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

#include "platform/gobject_ptr.h"
#include "platform/page_hooks.h"

namespace quorvi::platform {

// Answers one request to the page scheme from its URI.
using SchemeHandler = std::function<SchemeResponse(std::string_view uri)>;

// The web context: persistent website data (local storage keeps the session
// token across launches) in folders private to the user, and `scheme`
// answered by `serve`, which the context keeps as long as it lives.
GObjectPtr<WebKitWebContext> create_web_context(const std::string& identifier,
                                                const std::string& scheme, SchemeHandler serve);

}  // namespace quorvi::platform
