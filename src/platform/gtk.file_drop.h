#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace quorvi::platform {

// Takes drags of files away from `view`: they never reach WebKit (which
// would open the file, or insert its name into a text field). Their paths
// go to the page as file-drop events instead, scripts handed to `deliver`
// (bridge/file_drop.h). Drags of text still reach the view.
void intercept_file_drops(WebKitWebView* view, std::function<void(const std::string&)> deliver);

}  // namespace quorvi::platform
