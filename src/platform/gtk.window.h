#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>

#include "platform/window_definition.h"
#include "platform/window_state.h"

namespace quorvi::platform {

// The remembered size and zoom, and the file they are kept in.
struct WindowMemory {
  std::filesystem::path path;
  WindowState state;
};

// The limits a remembered size must respect: the window's own.
SizeLimits size_limits(const WindowDefinition& definition);

// Creates the application window around `view` from its definition, at the
// remembered size and zoom when there are any, with the desktop's usual keys:
// Ctrl+W closes the window, Ctrl+Q quits, Ctrl+= / Ctrl++ / Ctrl+- / Ctrl+0
// zoom the page and, when developer tools are enabled, Ctrl+Shift+I opens
// and closes the inspector. Clipboard, undo and find keys are the page's own.
// `memory` must outlive the window: zoom changes are saved at once, the size
// when the window goes.
GtkWidget* create_window(const WindowDefinition& definition, WebKitWebView* view,
                         WindowMemory& memory);

}  // namespace quorvi::platform
