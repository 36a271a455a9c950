// A portal's parent window on GTK 3.
#include "platform/gtk.portal_parent.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <memory>
#include <utility>
#include <vector>

#include "platform/gobject_ptr.h"

namespace quorvi::platform {

namespace {

#ifdef GDK_WINDOWING_WAYLAND
// The window's export: asked for once, its handle kept with the window, and
// whoever asks before the compositor has answered waits for the answer.
struct WaylandExport {
  std::string handle;
  // Also set when the export could not start; `handle` is then empty, and later callers get that
  // at once.
  bool answered = false;
  std::vector<std::function<void(std::string)>> waiting;
};

constexpr const char* kExportKey = "quorvi-portal-parent";

void delete_export(gpointer data) {
  std::unique_ptr<WaylandExport>(static_cast<WaylandExport*>(data));
}

// `data` is the window, whose reference the export holds. A handle `abc` reaches the callers as
// `wayland:abc`.
void exported(GdkWindow*, const char* handle, gpointer data) {
  auto* state = static_cast<WaylandExport*>(g_object_get_data(G_OBJECT(data), kExportKey));
  if (state == nullptr) return;
  state->handle = std::string("wayland:") + handle;
  state->answered = true;
  // The list is emptied before the callbacks run, so one that asks again does not alter the vector
  // being looped over; it is answered directly.
  for (auto& ready : std::exchange(state->waiting, {})) ready(state->handle);
}

// `ready` runs before this returns if the answer is known, otherwise once the compositor gives it.
// Only the first call for a window starts an export.
void export_wayland(GtkWidget* window, std::function<void(std::string)> ready) {
  auto* state = static_cast<WaylandExport*>(g_object_get_data(G_OBJECT(window), kExportKey));
  if (state != nullptr) {
    if (state->answered) {
      ready(state->handle);
    } else {
      state->waiting.push_back(std::move(ready));
    }
    return;
  }
  GdkWindow* surface = gtk_widget_get_window(window);
  auto owned = std::make_unique<WaylandExport>();
  owned->waiting.push_back(std::move(ready));
  state = owned.get();
  // Attached before the export starts, because exported() looks the state up on the window. The
  // window owns it from here on; `state` only borrows it.
  g_object_set_data_full(G_OBJECT(window), kExportKey, owned.release(), delete_export);
  // Without the compositor's xdg-foreign protocol there is nothing to export.
  if (!gdk_wayland_window_export_handle(surface, exported, g_object_ref(window), g_object_unref)) {
    state->answered = true;
    for (auto& waiting : std::exchange(state->waiting, {})) waiting({});
  }
}
#endif

}  // namespace

void portal_parent(GtkWidget* window, std::function<void(std::string handle)> ready) {
  // A window not yet realized has no GdkWindow, so its callers get an empty handle, as on any
  // other display backend.
  GdkWindow* surface = gtk_widget_get_window(window);
  if (surface == nullptr) {
    ready({});
    return;
  }
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_WINDOW(surface)) {
    export_wayland(window, std::move(ready));
    return;
  }
#endif
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_WINDOW(surface)) {
    // The window id in hexadecimal without a prefix: 0x2a00007 gives `x11:2a00007`.
    const GCharPtr handle(g_strdup_printf("x11:%lx", gdk_x11_window_get_xid(surface)));
    ready(handle.get());
    return;
  }
#endif
  ready({});
}

}  // namespace quorvi::platform
