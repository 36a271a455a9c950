// Drags something onto a point of the screen the way a person would: a
// small window of its own offers the data, and XTEST presses the mouse on
// it, moves to the target and lets go. The drop travels over XDND to
// whatever window is under the point.
// Usage: drag_source X Y files PATH...   (offers text/uri-list)
//        drag_source X Y links URI...    (offers text/uri-list, URIs as given)
//        drag_source X Y text TEXT       (offers UTF8_STRING, text/plain)
// Exits 0 once the drag has ended, 1 when it failed or took too long.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Drag {
  int target_x = 0;
  int target_y = 0;
  bool files = false;
  std::string payload;  // the uri-list, or the text
  GtkWidget* window = nullptr;
  int step = 0;
  int status = 1;
};

constexpr int kSourceX = 900;
constexpr int kSourceY = 800;
constexpr int kSteps = 40;

Display* display() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

void move_to(int x, int y) {
  XTestFakeMotionEvent(display(), -1, x, y, CurrentTime);
  XFlush(display());
}

// One step every 30 ms: press on the source, move in small steps (GTK
// starts the drag after a few pixels, the target sees motion), release.
gboolean next_step(gpointer data) {
  auto& drag = *static_cast<Drag*>(data);
  const int from_x = kSourceX + 20;
  const int from_y = kSourceY + 20;
  if (drag.step == 0) {
    move_to(from_x, from_y);
  } else if (drag.step == 1) {
    XTestFakeButtonEvent(display(), 1, True, CurrentTime);
    XFlush(display());
  } else if (drag.step <= kSteps + 1) {
    const int done = drag.step - 1;
    move_to(from_x + (drag.target_x - from_x) * done / kSteps,
            from_y + (drag.target_y - from_y) * done / kSteps);
  } else if (drag.step <= kSteps + 6) {
    move_to(drag.target_x, drag.target_y);  // let the target settle
  } else {
    XTestFakeButtonEvent(display(), 1, False, CurrentTime);
    XFlush(display());
    return G_SOURCE_REMOVE;
  }
  ++drag.step;
  return G_SOURCE_CONTINUE;
}

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint, guint,
                      gpointer data) {
  auto& drag = *static_cast<Drag*>(data);
  gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                         reinterpret_cast<const guchar*>(drag.payload.data()),
                         static_cast<gint>(drag.payload.size()));
}

void on_drag_end(GtkWidget*, GdkDragContext*, gpointer data) {
  static_cast<Drag*>(data)->status = 0;
  gtk_main_quit();
}

gboolean on_drag_failed(GtkWidget*, GdkDragContext*, GtkDragResult result, gpointer) {
  std::fprintf(stderr, "drag_source: drag failed (%d)\n", static_cast<int>(result));
  return FALSE;
}

gboolean give_up(gpointer) {
  std::fprintf(stderr, "drag_source: no drag end within 20 s\n");
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

gboolean start(gpointer data) {
  g_timeout_add(30, next_step, data);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: drag_source X Y files PATH... | links URI... | text TEXT\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  Drag drag;
  drag.target_x = std::atoi(argv[1]);
  drag.target_y = std::atoi(argv[2]);
  const std::string mode = argv[3];
  drag.files = mode == "files" || mode == "links";
  if (mode == "links") {
    for (int i = 4; i < argc; ++i) drag.payload += std::string(argv[i]) + "\r\n";
  } else if (drag.files) {
    for (int i = 4; i < argc; ++i) {
      gchar* uri = g_filename_to_uri(argv[i], nullptr, nullptr);
      drag.payload += std::string(uri) + "\r\n";
      g_free(uri);
    }
  } else {
    drag.payload = argv[4];
  }

  drag.window = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_move(GTK_WINDOW(drag.window), kSourceX, kSourceY);
  gtk_window_set_default_size(GTK_WINDOW(drag.window), 40, 40);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(drag.window), box);
  std::vector<GtkTargetEntry> targets;
  if (drag.files) {
    targets.push_back({const_cast<gchar*>("text/uri-list"), 0, 0});
  } else {
    targets.push_back({const_cast<gchar*>("UTF8_STRING"), 0, 0});
    targets.push_back({const_cast<gchar*>("text/plain;charset=utf-8"), 0, 1});
    targets.push_back({const_cast<gchar*>("text/plain"), 0, 2});
  }
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets.data(), static_cast<gint>(targets.size()),
                      GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_drag_data_get), &drag);
  g_signal_connect(box, "drag-end", G_CALLBACK(on_drag_end), &drag);
  g_signal_connect(box, "drag-failed", G_CALLBACK(on_drag_failed), &drag);
  gtk_widget_show_all(drag.window);
  g_timeout_add(300, start, &drag);
  g_timeout_add(20000, give_up, nullptr);
  gtk_main();
  return drag.status;
}
