/*
 * Turns a window into the string by which a portal knows its parent. The display decides the
 * route: X11 gives the id at once, while Wayland needs an export that the compositor answers
 * later. The export's state hangs on the window as object data, so later calls reuse the handle or
 * join the queue of callers still waiting. A small set of wrappers hides the differences between
 * GTK 3 and GTK 4 from the rest.
 */
#include "platform/gtk.portal_parent.h"

#if GTK_MAJOR_VERSION >= 4
#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/wayland/gdkwayland.h>
#endif
#else
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#endif

#include <memory>
#include <utility>
#include <vector>

#include "platform/gobject_ptr.h"

namespace quorvi::platform {

namespace {

// What the two toolkits call the window's surface and how they name it.
#if GTK_MAJOR_VERSION >= 4
using Surface = GdkSurface;
// Null until the window is realized, in GTK 3 as in GTK 4; portal_parent checks this before it
// asks for the surface's type.
Surface* surface_of(GtkWidget* window) { return gtk_native_get_surface(GTK_NATIVE(window)); }
#ifdef GDK_WINDOWING_WAYLAND
// Asks for a toplevel, not just any Wayland surface, because the export call takes a GdkToplevel.
bool is_wayland(Surface* surface) { return GDK_IS_WAYLAND_TOPLEVEL(surface); }
#endif
#ifdef GDK_WINDOWING_X11
bool is_x11(Surface* surface) { return GDK_IS_X11_SURFACE(surface); }
Window xid_of(Surface* surface) { return gdk_x11_surface_get_xid(surface); }
#endif
#else
using Surface = GdkWindow;
Surface* surface_of(GtkWidget* window) { return gtk_widget_get_window(window); }
#ifdef GDK_WINDOWING_WAYLAND
bool is_wayland(Surface* surface) { return GDK_IS_WAYLAND_WINDOW(surface); }
#endif
#ifdef GDK_WINDOWING_X11
bool is_x11(Surface* surface) { return GDK_IS_X11_WINDOW(surface); }
Window xid_of(Surface* surface) { return gdk_x11_window_get_xid(surface); }
#endif
#endif

#ifdef GDK_WINDOWING_WAYLAND
// The window's export: asked for once, its handle kept with the window, and
// whoever asks before the compositor has answered waits for the answer.
struct WaylandExport {
  // Empty before the answer and also after a refused export, so `answered` is what tells the two
  // apart.
  std::string handle;
  bool answered = false;
  // Callers in the order they asked; emptied once the answer is known.
  std::vector<std::function<void(std::string)>> waiting;
};

constexpr const char* kExportKey = "quorvi-portal-parent";

void delete_export(gpointer data) {
  std::unique_ptr<WaylandExport>(static_cast<WaylandExport*>(data));
}

// A template because GDK passes a GdkToplevel in GTK 4 and a GdkWindow in GTK 3; the argument
// itself is not used.
template <typename Exported>
void exported(Exported*, const char* handle, gpointer data) {
  // `data` is the window rather than the state, which is looked up under its key and so is not
  // used after the window has dropped it.
  auto* state = static_cast<WaylandExport*>(g_object_get_data(G_OBJECT(data), kExportKey));
  if (state == nullptr) return;
  state->handle = std::string("wayland:") + handle;
  state->answered = true;
  // The list is emptied before the callbacks run. One that asks for the handle again finds
  // `answered` set and is served at once, without changing the vector being walked.
  for (auto& ready : std::exchange(state->waiting, {})) ready(state->handle);
}

void export_wayland(GtkWidget* window, std::function<void(std::string)> ready) {
  auto* state = static_cast<WaylandExport*>(g_object_get_data(G_OBJECT(window), kExportKey));
  if (state != nullptr) {
    if (state->answered) {
      ready(state->handle);
    } else {
      // An export is already under way; a second request is avoided by sharing its answer.
      state->waiting.push_back(std::move(ready));
    }
    return;
  }
  Surface* surface = surface_of(window);
  auto owned = std::make_unique<WaylandExport>();
  owned->waiting.push_back(std::move(ready));
  state = owned.get();
  // Attached before the export is requested, since `exported` finds the state only through the
  // window. From here the window owns it, and `state` merely points to it.
  g_object_set_data_full(G_OBJECT(window), kExportKey, owned.release(), delete_export);
  // Without the compositor's xdg-foreign protocol there is nothing to export.
#if GTK_MAJOR_VERSION >= 4
  const bool asked = gdk_wayland_toplevel_export_handle(
      GDK_TOPLEVEL(surface), exported<GdkToplevel>, g_object_ref(window), g_object_unref);
#else
  const bool asked = gdk_wayland_window_export_handle(surface, exported<GdkWindow>,
                                                      g_object_ref(window), g_object_unref);
#endif
  if (!asked) {
    // A refusal is remembered as an answer with an empty handle, so later callers get the empty
    // string at once and the export is not tried again.
    state->answered = true;
    for (auto& waiting : std::exchange(state->waiting, {})) waiting({});
  }
}
#endif

}  // namespace

void portal_parent(GtkWidget* window, std::function<void(std::string handle)> ready) {
  Surface* surface = surface_of(window);
  // An unrealized window has nothing to name, so the caller goes on without a parent.
  if (surface == nullptr) {
    ready({});
    return;
  }
#ifdef GDK_WINDOWING_WAYLAND
  if (is_wayland(surface)) {
    export_wayland(window, std::move(ready));
    return;
  }
#endif
#ifdef GDK_WINDOWING_X11
  if (is_x11(surface)) {
    // The id is written in lowercase hexadecimal without a "0x": 0x3a00007 becomes "x11:3a00007".
    const GCharPtr handle(g_strdup_printf("x11:%lx", xid_of(surface)));
    ready(handle.get());
    return;
  }
#endif
  // Reached on displays that are neither Wayland nor X11, or whose support GTK was built without.
  ready({});
}

}  // namespace quorvi::platform
