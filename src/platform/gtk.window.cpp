/*
 * Turns key presses into the window's own commands and keeps the remembered size and zoom current,
 * for whichever toolkit builds the window. A key handler passes its event through window_key,
 * deals with close and quit itself, and hands the rest to apply_view_key. A zoom that changes the
 * view is written to the state file at once, while remember_size only updates the memory and tells
 * its caller whether there is something new to save.
 */
#include "platform/gtk.window.h"

#include "platform/zoom_steps.h"

namespace quorvi::platform {

namespace {

// The view asked for here is the one the inspector is drawn in, not the page's `view`; null means
// there is nothing to close.
void toggle_inspector(WebKitWebView* view) {
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
  if (webkit_web_inspector_get_web_view(inspector) != nullptr) {
    webkit_web_inspector_close(inspector);
  } else {
    webkit_web_inspector_show(inspector);
  }
}

void set_zoom(WebKitWebView* view, WindowMemory& memory, double level) {
  // Ctrl+0 at 1.0, for example, changes nothing and so leaves the file alone.
  if (level == webkit_web_view_get_zoom_level(view)) return;
  webkit_web_view_set_zoom_level(view, level);
  memory.state.zoom = level;
  save_window_state(memory.path, memory.state);
}

bool is_zoom_in(guint key) {
  return key == GDK_KEY_equal || key == GDK_KEY_plus || key == GDK_KEY_KP_Add;
}
bool is_zoom_out(guint key) {
  return key == GDK_KEY_minus || key == GDK_KEY_underscore || key == GDK_KEY_KP_Subtract;
}
bool is_zoom_reset(guint key) {
  // The keypad's 0 arrives as KP_Insert when Num Lock is off.
  return key == GDK_KEY_0 || key == GDK_KEY_KP_0 || key == GDK_KEY_KP_Insert;
}

}  // namespace

SizeLimits size_limits(const WindowDefinition& definition) {
  SizeLimits limits;
  // A minimum width without a height is ignored, and the defaults stay.
  if (definition.min_width && definition.min_height) {
    limits.min_width = *definition.min_width;
    limits.min_height = *definition.min_height;
  }
  if (definition.max_width && definition.max_height) {
    limits.max_width = definition.max_width;
    limits.max_height = definition.max_height;
  }
  return limits;
}

WindowKey window_key(guint keyval, GdkModifierType state, bool developer_tools) {
  // Drops Caps Lock, Num Lock and mouse buttons, which would otherwise defeat the exact
  // comparisons below.
  const auto modifiers =
      static_cast<GdkModifierType>(state & gtk_accelerator_get_default_mod_mask());
  // With Shift held the key arrives as `I`; lowered, it matches GDK_KEY_i.
  const guint key = gdk_keyval_to_lower(keyval);
  if (modifiers == GDK_CONTROL_MASK && key == GDK_KEY_w) return WindowKey::kClose;
  if (modifiers == GDK_CONTROL_MASK && key == GDK_KEY_q) return WindowKey::kQuit;
  // "+" and "_" need Shift on most layouts, so Shift may come along.
  if ((modifiers & ~GDK_SHIFT_MASK) == GDK_CONTROL_MASK) {
    if (is_zoom_in(key)) return WindowKey::kZoomIn;
    if (is_zoom_out(key)) return WindowKey::kZoomOut;
    if (modifiers == GDK_CONTROL_MASK && is_zoom_reset(key)) return WindowKey::kZoomReset;
  }
  if (developer_tools && modifiers == (GDK_CONTROL_MASK | GDK_SHIFT_MASK) && key == GDK_KEY_i) {
    return WindowKey::kInspector;
  }
  return WindowKey::kNone;
}

void apply_view_key(WindowKey key, WebKitWebView* view, WindowMemory& memory) {
  const double level = webkit_web_view_get_zoom_level(view);
  switch (key) {
    case WindowKey::kZoomIn:
      set_zoom(view, memory, zoom_in(level));
      break;
    case WindowKey::kZoomOut:
      set_zoom(view, memory, zoom_out(level));
      break;
    case WindowKey::kZoomReset:
      set_zoom(view, memory, 1.0);
      break;
    case WindowKey::kInspector:
      toggle_inspector(view);
      break;
    case WindowKey::kNone:
    case WindowKey::kClose:
    case WindowKey::kQuit:
      break;
  }
}

bool remember_size(WindowMemory& memory, int width, int height) {
  WindowState& state = memory.state;
  // A size not yet set equals no number, so it counts as changed.
  if (state.width == width && state.height == height) return false;
  state.width = width;
  state.height = height;
  return true;
}

}  // namespace quorvi::platform
