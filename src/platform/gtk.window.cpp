#include "platform/gtk.window.h"

namespace quorvi::platform {

namespace {

void toggle_inspector(WebKitWebView* view) {
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
  if (webkit_web_inspector_get_web_view(inspector) != nullptr) {
    webkit_web_inspector_close(inspector);
  } else {
    webkit_web_inspector_show(inspector);
  }
}

gboolean on_key_press(GtkWidget* window, GdkEventKey* event, gpointer data) {
  auto* view = static_cast<WebKitWebView*>(data);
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
  const bool devtools =
      webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view));
  if (devtools && modifiers == (GDK_CONTROL_MASK | GDK_SHIFT_MASK) && key == GDK_KEY_i) {
    toggle_inspector(view);
    return TRUE;
  }
  return FALSE;  // everything else goes to the page
}

}  // namespace

GtkWidget* create_window(const app::WindowDefinition& definition, WebKitWebView* view) {
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_window_set_title(window, definition.title.c_str());
  gtk_window_set_default_size(window, definition.width, definition.height);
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

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), view);
  return widget;
}

}  // namespace quorvi::platform
