// Drags of files on GTK 4: a drop target on the view in the capture phase,
// which sees a drag before WebKit's own drop target does and, when it takes
// the drag, keeps it from WebKit.
#include <memory>
#include <string>
#include <vector>

#include "platform/gobject_ptr.h"
#include "platform/gtk.file_drop.h"

namespace quorvi::platform {
namespace {

// One drag of files over the view, from its first motion to its end.
struct FileDrop {
  FileDropHooks hooks;
  std::function<void(const std::string&)> deliver;
  GdkDrop* active = nullptr;  // the drag being taken, not owned
  bool dropped = false;
  bool leave_pending = false;
};

constexpr const char* kStateKey = "quorvi-file-drop";

std::vector<std::string> offered_types(GdkDrop* drop) {
  std::vector<std::string> types;
  gsize count = 0;
  const char* const* mime_types =
      gdk_content_formats_get_mime_types(gdk_drop_get_formats(drop), &count);
  for (gsize i = 0; i < count; ++i) types.emplace_back(mime_types[i]);
  return types;
}

void send(FileDrop& drop, FileDropStage stage, std::string_view data) {
  try {
    drop.deliver(drop.hooks.script(stage, data));
  } catch (...) {
    // A lost event; nothing may unwind through GTK.
  }
}

// One read of the drag's data, until its text is whole. Holds the view, whose
// data the state is, and the drop.
struct Read {
  GObjectPtr<GtkWidget> view;
  GObjectPtr<GdkDrop> drop;
  GObjectPtr<GOutputStream> sink;
  bool finish = false;  // a drop's read, which ends the drag
};

FileDrop* state_of(GtkWidget* view) {
  return static_cast<FileDrop*>(g_object_get_data(G_OBJECT(view), kStateKey));
}

void read_whole(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<Read> read(static_cast<Read*>(data));
  GError* raw = nullptr;
  const gssize spliced = g_output_stream_splice_finish(G_OUTPUT_STREAM(source), result, &raw);
  const GErrorPtr error(raw);
  std::string text;
  if (spliced >= 0) {
    auto* memory = G_MEMORY_OUTPUT_STREAM(read->sink.get());
    text.assign(static_cast<const char*>(g_memory_output_stream_get_data(memory)),
                g_memory_output_stream_get_data_size(memory));
  }
  if (read->finish) {
    gdk_drop_finish(read->drop.get(), spliced >= 0 ? GDK_ACTION_COPY : GdkDragAction{});
  }
  FileDrop* state = state_of(read->view.get());
  if (state == nullptr) return;
  if (!read->finish) {
    // A hover whose drag has moved on (dropped or gone) says nothing.
    if (state->active == read->drop.get() && !state->dropped && spliced >= 0) {
      send(*state, FileDropStage::kHover, text);
    }
    return;
  }
  send(*state, spliced >= 0 ? FileDropStage::kDrop : FileDropStage::kCancelled, text);
}

void opened(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Read> read(static_cast<Read*>(data));
  GError* raw = nullptr;
  const GObjectPtr<GInputStream> stream =
      adopt(gdk_drop_read_finish(GDK_DROP(source), result, nullptr, &raw));
  const GErrorPtr error(raw);
  if (!stream) {
    if (read->finish) {
      gdk_drop_finish(read->drop.get(), GdkDragAction{});
      if (FileDrop* state = state_of(read->view.get())) {
        send(*state, FileDropStage::kCancelled, {});
      }
    }
    return;
  }
  read->sink = adopt(g_memory_output_stream_new_resizable());
  GOutputStream* sink = read->sink.get();
  g_output_stream_splice_async(
      sink, stream.get(),
      static_cast<GOutputStreamSpliceFlags>(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE |
                                            G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
      G_PRIORITY_DEFAULT, nullptr, read_whole, read.release());
}

// Asks for the drag's data as the hooks' type; `finish` ends the drag after.
void read_data(GtkWidget* view, const FileDrop& state, GdkDrop* drop, bool finish) {
  auto read = std::make_unique<Read>(Read{
      .view = GObjectPtr<GtkWidget>(GTK_WIDGET(g_object_ref(view))),
      .drop = GObjectPtr<GdkDrop>(GDK_DROP(g_object_ref(drop))),
      .sink = nullptr,
      .finish = finish,
  });
  const char* types[] = {state.hooks.data_type.c_str(), nullptr};
  gdk_drop_read_async(drop, types, G_PRIORITY_DEFAULT, nullptr, opened, read.release());
}

GtkWidget* view_of(GtkDropTargetAsync* target) {
  return gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(target));
}

// Only drags of files are the shell's; the rest (text) go on to WebKit.
gboolean on_accept(GtkDropTargetAsync*, GdkDrop* drop, gpointer data) {
  auto& state = *static_cast<FileDrop*>(data);
  return state.hooks.accepts(offered_types(drop)) ? TRUE : FALSE;
}

GdkDragAction on_enter(GtkDropTargetAsync* target, GdkDrop* drop, double, double, gpointer data) {
  auto& state = *static_cast<FileDrop*>(data);
  state.leave_pending = false;
  if (state.active != drop) {
    state.active = drop;
    state.dropped = false;
    // The paths, for the hover event.
    read_data(view_of(target), state, drop, false);
  }
  return GDK_ACTION_COPY;
}

GdkDragAction on_motion(GtkDropTargetAsync*, GdkDrop*, double, double, gpointer data) {
  static_cast<FileDrop*>(data)->leave_pending = false;
  return GDK_ACTION_COPY;
}

gboolean end_if_left(gpointer data) {
  // The view is held by this source; its state goes with it.
  FileDrop* state = state_of(GTK_WIDGET(data));
  if (state == nullptr) return G_SOURCE_REMOVE;
  if (state->leave_pending && !state->dropped) {
    state->active = nullptr;
    send(*state, FileDropStage::kCancelled, {});
  }
  state->leave_pending = false;
  return G_SOURCE_REMOVE;
}

void on_leave(GtkDropTargetAsync* target, GdkDrop* drop, gpointer data) {
  auto& state = *static_cast<FileDrop*>(data);
  if (state.active != drop) return;
  // A leave may come with the drop too: only a leave with no drop after it
  // cancels.
  state.leave_pending = true;
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, end_if_left, g_object_ref(view_of(target)),
                  g_object_unref);
}

gboolean on_drop(GtkDropTargetAsync* target, GdkDrop* drop, double, double, gpointer data) {
  auto& state = *static_cast<FileDrop*>(data);
  state.active = nullptr;
  state.dropped = true;
  read_data(view_of(target), state, drop, true);
  return TRUE;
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

  GtkDropTargetAsync* target = gtk_drop_target_async_new(nullptr, GDK_ACTION_COPY);
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(target), GTK_PHASE_CAPTURE);
  g_signal_connect(target, "accept", G_CALLBACK(on_accept), state);
  g_signal_connect(target, "drag-enter", G_CALLBACK(on_enter), state);
  g_signal_connect(target, "drag-motion", G_CALLBACK(on_motion), state);
  g_signal_connect(target, "drag-leave", G_CALLBACK(on_leave), state);
  g_signal_connect(target, "drop", G_CALLBACK(on_drop), state);
  gtk_widget_add_controller(GTK_WIDGET(view), GTK_EVENT_CONTROLLER(target));  // the view owns it
}

}  // namespace quorvi::platform
