#include "platform/gtk.main_loop.h"

#include <glib.h>

#include <memory>

namespace quorvi::platform {

namespace {

using Task = std::function<void()>;

gboolean run_task(gpointer data) {
  // Nothing may unwind through GLib. The tasks deliver replies to the page;
  // one that fails (out of memory) loses that reply, not the host.
  try {
    (*static_cast<Task*>(data))();
  } catch (...) {
  }
  return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) { std::unique_ptr<Task>(static_cast<Task*>(data)); }

}  // namespace

void post_to_main_loop(std::function<void()> task) {
  // GLib owns the task until it has run (or the loop is torn down), then the
  // destroy notify hands it back to a unique_ptr.
  auto owned = std::make_unique<Task>(std::move(task));
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, owned.release(), delete_task);
}

}  // namespace quorvi::platform
