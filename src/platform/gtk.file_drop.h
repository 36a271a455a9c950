#pragma once

#include <functional>
#include <string>

#include "platform/page_hooks.h"
#include "platform/toolkit.h"

namespace quorvi::platform {

// Takes drags of files away from `view`: they never reach WebKit (which
// would open the file, or insert its name into a text field). Their paths
// go to the page as file-drop events instead: scripts made by `hooks`,
// handed to `deliver`. Drags of text still reach the view.
void intercept_file_drops(WebKitWebView* view, FileDropHooks hooks,
                          std::function<void(const std::string&)> deliver);

}  // namespace quorvi::platform
