#include "platform/gtk.window.h"

#include <memory>

#include "platform/zoom_steps.h"

namespace quorvi::platform {

namespace {

struct WindowData {
  WebKitWebView* view;
  WindowMemory* memory;
  bool resized_by_hand = false;  // only a size the user chose is remembered
};

void toggle_inspector(WebKitWebView* view) {
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
  if (webkit_web_inspector_get_web_view(inspector) != nullptr) {
    webkit_web_inspector_close(inspector);
  } else {
    webkit_web_inspector_show(inspector);
  }
}

void set_zoom(const WindowData& data, double level) {
  if (level == webkit_web_view_get_zoom_level(data.view)) return;
  webkit_web_view_set_zoom_level(data.view, level);
  data.memory->state.zoom = level;
  save_window_state(data.memory->path, data.memory->state);
}

bool is_zoom_in(guint key) {
  return key == GDK_KEY_equal || key == GDK_KEY_plus || key == GDK_KEY_KP_Add;
}
bool is_zoom_out(guint key) {
  return key == GDK_KEY_minus || key == GDK_KEY_underscore || key == GDK_KEY_KP_Subtract;
}
bool is_zoom_reset(guint key) {
  return key == GDK_KEY_0 || key == GDK_KEY_KP_0 || key == GDK_KEY_KP_Insert;
}

gboolean on_key_press(GtkWidget* window, GdkEventKey* event, gpointer user_data) {
  auto& data = *static_cast<WindowData*>(user_data);
  const GdkModifierType modifiers =
      static_cast<GdkModifierType>(event->state & gtk_accelerator_get_default_mod_mask());
  const guint key = gdk_keyval_to_lower(event->keyval);

  if (modifiers == GDK_CONTROL_MASK && key == GDK_KEY_w) {
    gtk_window_close(GTK_WINDOW(window));
    return TRUE;
  }
  if (modifiers == GDK_CONTROL_MASK && key == GDK_KEY_q) {
    gtk_widget_destroy(window);
    return TRUE;
  }
  // "+" and "_" need Shift on most layouts, so Shift may come along.
  if ((modifiers & ~GDK_SHIFT_MASK) == GDK_CONTROL_MASK) {
    const double level = webkit_web_view_get_zoom_level(data.view);
    if (is_zoom_in(key)) {
      set_zoom(data, zoom_in(level));
      return TRUE;
    }
    if (is_zoom_out(key)) {
      set_zoom(data, zoom_out(level));
      return TRUE;
    }
    if (modifiers == GDK_CONTROL_MASK && is_zoom_reset(key)) {
      set_zoom(data, 1.0);
      return TRUE;
    }
  }
  const bool devtools =
      webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(data.view));
  if (devtools && modifiers == (GDK_CONTROL_MASK | GDK_SHIFT_MASK) && key == GDK_KEY_i) {
    toggle_inspector(data.view);
    return TRUE;
  }
  return FALSE;  // everything else goes to the page
}

// Keeps the window's last plain size: not a maximised, tiled or full-screen
// one, which the window manager gives back itself.
gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer user_data) {
  auto& data = *static_cast<WindowData*>(user_data);
  GdkWindow* surface = gtk_widget_get_window(widget);
  if (surface == nullptr) return FALSE;
  constexpr int kManaged = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN |
                           GDK_WINDOW_STATE_TILED | GDK_WINDOW_STATE_ICONIFIED;
  if ((gdk_window_get_state(surface) & kManaged) != 0) return FALSE;
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  WindowState& state = data.memory->state;
  if (state.width != width || state.height != height) {
    state.width = width;
    state.height = height;
    data.resized_by_hand = true;
  }
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer user_data) {
  auto& data = *static_cast<WindowData*>(user_data);
  // A window that was never resized leaves the file as it was, so a first run
  // that only looked writes nothing.
  if (data.resized_by_hand) save_window_state(data.memory->path, data.memory->state);
}

void delete_data(gpointer data, GClosure*) {
  std::unique_ptr<WindowData>(static_cast<WindowData*>(data));
}

}  // namespace

SizeLimits size_limits(const WindowDefinition& definition) {
  SizeLimits limits;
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

GtkWidget* create_window(const WindowDefinition& definition, WebKitWebView* view,
                         WindowMemory& memory) {
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_window_set_title(window, definition.title.c_str());
  // The first configure then reports no change unless the size differs.
  WindowState& remembered = memory.state;
  if (!remembered.width || !remembered.height) {
    remembered.width = definition.width;
    remembered.height = definition.height;
  }
  gtk_window_set_default_size(window, *remembered.width, *remembered.height);
  gtk_window_set_resizable(window, definition.resizable);
  gtk_window_set_decorated(window, TRUE);

  // Limits apply only as pairs, as the definition describes them.
  GdkGeometry geometry{};
  int hints = 0;
  if (definition.min_width && definition.min_height) {
    geometry.min_width = *definition.min_width;
    geometry.min_height = *definition.min_height;
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (definition.max_width && definition.max_height) {
    geometry.max_width = *definition.max_width;
    geometry.max_height = *definition.max_height;
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints != 0) {
    gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  }

  if (remembered.zoom) webkit_web_view_set_zoom_level(view, *remembered.zoom);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  auto data = std::make_unique<WindowData>(WindowData{.view = view, .memory = &memory});
  WindowData* shared = data.get();
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), shared);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), shared);
  g_signal_connect_data(window, "destroy", G_CALLBACK(on_destroy), data.release(), delete_data,
                        GConnectFlags{});
  return widget;
}

}  // namespace quorvi::platform
