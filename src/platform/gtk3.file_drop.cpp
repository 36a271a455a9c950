// Drags of files on GTK 3: the view's drag signals, connected before
// WebKit's own class handlers.
#include <memory>
#include <vector>

#include "platform/gobject_ptr.h"
#include "platform/gtk.file_drop.h"

namespace quorvi::platform {
namespace {

// One drag of files over the view, from its first motion to its end.
struct FileDrop {
  FileDropHooks hooks;
  std::function<void(const std::string&)> deliver;
  GdkDragContext* active = nullptr;  // the drag being taken, not owned
  bool dropped = false;
  bool leave_pending = false;
};

std::vector<std::string> offered_types(GdkDragContext* context) {
  std::vector<std::string> types;
  for (GList* item = gdk_drag_context_list_targets(context); item != nullptr; item = item->next) {
    const GCharPtr name(gdk_atom_name(GDK_POINTER_TO_ATOM(item->data)));
    types.emplace_back(name.get());
  }
  return types;
}

GdkAtom data_atom(const FileDrop& drop) {
  return gdk_atom_intern(drop.hooks.data_type.c_str(), FALSE);
}

bool takes(const FileDrop& drop, GdkDragContext* context) {
  return drop.hooks.accepts(offered_types(context));
}

constexpr const char* kStateKey = "quorvi-file-drop";

void send(FileDrop& drop, FileDropStage stage, std::string_view data) {
  try {
    drop.deliver(drop.hooks.script(stage, data));
  } catch (...) {
    // A lost event; nothing may unwind through GTK.
  }
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                        gpointer data) {
  auto& drop = *static_cast<FileDrop*>(data);
  if (drop.active != context) {
    if (!takes(drop, context)) return FALSE;  // WebKit's
    drop.active = context;
    drop.dropped = false;
    // The paths, for the hover event.
    gtk_drag_get_data(widget, context, data_atom(drop), time);
  }
  drop.leave_pending = false;
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;  // WebKit never sees it
}

gboolean end_if_left(gpointer data) {
  // The view is held by this source; its state goes with it.
  auto* state = static_cast<FileDrop*>(g_object_get_data(G_OBJECT(data), kStateKey));
  if (state == nullptr) return G_SOURCE_REMOVE;
  auto& drop = *state;
  if (drop.leave_pending && !drop.dropped) {
    drop.active = nullptr;
    send(drop, FileDropStage::kCancelled, {});
  }
  drop.leave_pending = false;
  return G_SOURCE_REMOVE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
  auto& drop = *static_cast<FileDrop*>(data);
  if (drop.active != context) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // GTK sends a leave before every drop too: only a leave with no drop
  // after it cancels.
  drop.leave_pending = true;
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, end_if_left, g_object_ref(widget), g_object_unref);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                      gpointer data) {
  auto& drop = *static_cast<FileDrop*>(data);
  if (drop.active != context && !takes(drop, context)) return FALSE;
  drop.active = context;
  drop.dropped = true;
  gtk_drag_get_data(widget, context, data_atom(drop), time);
  return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint,
                           GtkSelectionData* selection, guint, guint time, gpointer data) {
  auto& drop = *static_cast<FileDrop*>(data);
  if (drop.active != context) return;  // WebKit's own request
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  // A copy: the selection is GTK's, and the drag ends before it is read.
  std::string offered;
  if (const guchar* bytes = gtk_selection_data_get_data(selection)) {
    const gint length = gtk_selection_data_get_length(selection);
    if (length > 0) {
      offered.assign(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
    }
  }
  if (!drop.dropped) {
    send(drop, FileDropStage::kHover, offered);
    return;
  }
  drop.active = nullptr;
  drop.dropped = false;
  gtk_drag_finish(context, TRUE, FALSE, time);
  send(drop, FileDropStage::kDrop, offered);
}

void delete_drop(gpointer data) { std::unique_ptr<FileDrop>(static_cast<FileDrop*>(data)); }

}  // namespace

void intercept_file_drops(WebKitWebView* view, FileDropHooks hooks,
                          std::function<void(const std::string&)> deliver) {
  auto drop = std::make_unique<FileDrop>();
  drop->hooks = std::move(hooks);
  drop->deliver = std::move(deliver);
  FileDrop* state = drop.get();
  g_object_set_data_full(G_OBJECT(view), kStateKey, drop.release(), delete_drop);
  // These run before WebKit's own handlers (the class's), so a drag of
  // files stops here.
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), state);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), state);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), state);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), state);
}

}  // namespace quorvi::platform
