// The window on GTK 3: keys through key-press-event, the size through
// configure-event, the limits as geometry hints.
#include <memory>

#include "platform/gtk.window.h"

namespace quorvi::platform {

namespace {

struct WindowData {
  WebKitWebView* view;
  WindowMemory* memory;
  bool resized_by_hand = false;  // only a size the user chose is remembered
};

gboolean on_key_press(GtkWidget* window, GdkEventKey* event, gpointer user_data) {
  auto& data = *static_cast<WindowData*>(user_data);
  const bool devtools =
      webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(data.view));
  const WindowKey key =
      window_key(event->keyval, static_cast<GdkModifierType>(event->state), devtools);
  switch (key) {
    case WindowKey::kNone:
      return FALSE;  // the page's
    case WindowKey::kClose:
      gtk_window_close(GTK_WINDOW(window));
      return TRUE;
    case WindowKey::kQuit:
      gtk_widget_destroy(window);
      return TRUE;
    default:
      apply_view_key(key, data.view, *data.memory);
      return TRUE;
  }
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
  if (remember_size(*data.memory, width, height)) data.resized_by_hand = true;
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
