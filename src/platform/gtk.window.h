#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "main/app_description.h"

namespace quorvi::platform {

// Creates the application window around `view` from its definition, with
// the desktop's usual keys: Ctrl+W closes the window, Ctrl+Q quits and, when
// developer tools are enabled, Ctrl+Shift+I opens and closes the inspector.
// Clipboard and undo keys are the web view's own. Closing the window ends
// the main loop.
GtkWidget* create_window(const app::WindowDefinition& definition, WebKitWebView* view);

}  // namespace quorvi::platform
