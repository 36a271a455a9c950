#pragma once

#include <functional>
#include <string>

#include "platform/toolkit.h"

namespace quorvi::platform {

// Names `window` to a desktop portal as the parent of the dialogs it shows:
// "x11:<xid>" on X11, "wayland:<handle>" on Wayland (the window exported
// through the compositor, once, for as long as the window lives), empty
// where neither works; the portal then shows its dialogs on its own. Asks
// the display's type of GDK first, so a Wayland session never makes an X11
// call. `ready` runs at once or, while a Wayland export is answered, on the
// main loop.
void portal_parent(GtkWidget* window, std::function<void(std::string handle)> ready);

}  // namespace quorvi::platform
