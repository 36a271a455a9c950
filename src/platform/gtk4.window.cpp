// The window on GTK 4: keys through a key controller that sees them before
// the web view, the size through the window's default size (which GTK 4
// keeps at the size of the plain, unmaximised window), the minimum as the
// view's size request.
#include <memory>

#include "platform/gtk.window.h"

namespace quorvi::platform {

namespace {

struct WindowData {
  GtkWindow* window;
  WebKitWebView* view;
  WindowMemory* memory;
  bool resized_by_hand = false;  // only a size the user chose is remembered
  // GTK 4 counts a title bar it draws itself (Wayland) in the window's
  // default size; the size we keep and give is the page's, as on GTK 3.
  int title_bar_height = 0;
};

gboolean on_key_pressed(GtkEventControllerKey*, guint keyval, guint, GdkModifierType state,
                        gpointer user_data) {
  auto& data = *static_cast<WindowData*>(user_data);
  const bool devtools =
      webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(data.view));
  const WindowKey key = window_key(keyval, state, devtools);
  switch (key) {
    case WindowKey::kNone:
      return FALSE;  // the page's
    case WindowKey::kClose:
      gtk_window_close(data.window);
      return TRUE;
    case WindowKey::kQuit:
      gtk_window_destroy(data.window);
      return TRUE;
    default:
      apply_view_key(key, data.view, *data.memory);
      return TRUE;
  }
}

// Keeps the window's last plain size: not a maximised, tiled or full-screen
// one, which the window manager gives back itself.
void on_default_size(GObject*, GParamSpec*, gpointer user_data) {
  auto& data = *static_cast<WindowData*>(user_data);
  if (gtk_window_is_maximized(data.window) || gtk_window_is_fullscreen(data.window)) return;
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(data.window));
  if (surface != nullptr && GDK_IS_TOPLEVEL(surface)) {
    constexpr int kManaged = GDK_TOPLEVEL_STATE_MAXIMIZED | GDK_TOPLEVEL_STATE_FULLSCREEN |
                             GDK_TOPLEVEL_STATE_TILED | GDK_TOPLEVEL_STATE_MINIMIZED;
    if ((gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & kManaged) != 0) return;
  }
  int width = 0;
  int height = 0;
  gtk_window_get_default_size(data.window, &width, &height);
  height -= data.title_bar_height;
  if (width <= 0 || height <= 0) return;
  if (remember_size(*data.memory, width, height)) data.resized_by_hand = true;
}

// Once the view has its first size: whatever the window took above it is a
// title bar of GTK's own, added to the window so the page keeps its size.
gboolean measure_title_bar(GtkWidget* view, GdkFrameClock*, gpointer user_data) {
  auto& data = *static_cast<WindowData*>(user_data);
  const int view_height = gtk_widget_get_height(view);
  if (view_height <= 0) return G_SOURCE_CONTINUE;
  int width = 0;
  int height = 0;
  gtk_window_get_default_size(data.window, &width, &height);
  const int title_bar = height - view_height;
  if (title_bar > 0 && !gtk_window_is_maximized(data.window) &&
      !gtk_window_is_fullscreen(data.window)) {
    data.title_bar_height = title_bar;
    gtk_window_set_default_size(data.window, width, height + title_bar);
  }
  return G_SOURCE_REMOVE;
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
  GtkWidget* widget = gtk_window_new();
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_window_set_title(window, definition.title.c_str());
  WindowState& remembered = memory.state;
  if (!remembered.width || !remembered.height) {
    remembered.width = definition.width;
    remembered.height = definition.height;
  }
  gtk_window_set_default_size(window, *remembered.width, *remembered.height);
  gtk_window_set_resizable(window, definition.resizable);
  gtk_window_set_decorated(window, TRUE);

  // The minimum applies only as a pair, as the definition describes it. GTK 4
  // has no maximum window size: a definition's maximum has no effect here.
  if (definition.min_width && definition.min_height) {
    gtk_widget_set_size_request(GTK_WIDGET(view), *definition.min_width, *definition.min_height);
  }

  if (remembered.zoom) webkit_web_view_set_zoom_level(view, *remembered.zoom);
  gtk_window_set_child(window, GTK_WIDGET(view));

  auto data =
      std::make_unique<WindowData>(WindowData{.window = window, .view = view, .memory = &memory});
  WindowData* shared = data.get();
  // Capture phase: the window's keys are taken before the view sees them.
  GtkEventController* keys = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_signal_connect(keys, "key-pressed", G_CALLBACK(on_key_pressed), shared);
  gtk_widget_add_controller(widget, keys);  // the window owns it
  gtk_widget_add_tick_callback(GTK_WIDGET(view), measure_title_bar, shared, nullptr);
  g_signal_connect(window, "notify::default-width", G_CALLBACK(on_default_size), shared);
  g_signal_connect(window, "notify::default-height", G_CALLBACK(on_default_size), shared);
  g_signal_connect_data(window, "destroy", G_CALLBACK(on_destroy), data.release(), delete_data,
                        GConnectFlags{});
  return widget;
}

}  // namespace quorvi::platform
