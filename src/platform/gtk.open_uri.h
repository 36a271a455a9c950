#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace quorvi::platform {

// Called with the reason when the desktop could not open an address.
using OpenFailure = std::function<void(std::string reason)>;

// Opens `uri` in the user's default handler for its scheme, with `window` as
// the parent: through the desktop's OpenURI portal when the session bus has
// one, else through GIO's default handler (mimeapps.list). Returns at once;
// `on_failure` runs on the main loop if the launch fails. A user who
// cancels the portal's chooser is no failure.
void open_uri(GtkWidget* window, const std::string& uri, OpenFailure on_failure);

}  // namespace quorvi::platform
