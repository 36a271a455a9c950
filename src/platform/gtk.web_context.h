#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "platform/gobject_ptr.h"
#include "platform/shell.h"

namespace quorvi::platform {

// The web context: persistent website data (local storage keeps the session
// token across launches) in folders private to the user, and the page
// scheme answered from `hooks.serve_page`. `hooks` must outlive the context.
GObjectPtr<WebKitWebContext> create_web_context(const std::string& identifier,
                                                const PageHooks& hooks);

}  // namespace quorvi::platform
