#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

namespace quorvi::platform {

// Called with the path the user chose, or none when the dialog was cancelled
// or could not be shown.
using SaveChoice = std::function<void(std::optional<std::string> path)>;

// Asks where to save a file, proposing `suggested_name`, with `window` as
// the parent: through the desktop's FileChooser portal when the session bus
// has one, else GTK's own dialog. Returns at once; `done` runs once, on the
// main loop.
void ask_save_path(GtkWidget* window, const std::string& title, const std::string& suggested_name,
                   SaveChoice done);

}  // namespace quorvi::platform
