#pragma once

#include <filesystem>

#include "platform/toolkit.h"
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
// when the window goes. One implementation per toolkit (gtk3.window.cpp,
// gtk4.window.cpp); what they share is below.
GtkWidget* create_window(const WindowDefinition& definition, WebKitWebView* view,
                         WindowMemory& memory);

// What a key pressed in the window does; everything else goes to the page.
enum class WindowKey { kNone, kClose, kQuit, kZoomIn, kZoomOut, kZoomReset, kInspector };

// The window's own meaning of `keyval` pressed with `state` (its modifiers).
WindowKey window_key(guint keyval, GdkModifierType state, bool developer_tools);

// Carries out a zoom or inspector key on `view`; a zoom is saved at once.
// The window's own keys (close, quit) are the toolkit file's.
void apply_view_key(WindowKey key, WebKitWebView* view, WindowMemory& memory);

// The remembered window size, `width` x `height`, unless it is what is
// remembered already. True when it changed.
bool remember_size(WindowMemory& memory, int width, int height);

}  // namespace quorvi::platform
