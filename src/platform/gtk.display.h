#pragma once

namespace quorvi::platform {

// Opens GTK's display (gtk_init). With `host_draws_without_gl`, the host
// process also keeps the GL driver unloaded for its whole life: when the web
// process paints into shared memory, GTK draws the window with cairo and the
// web view's frames arrive as bitmaps, so nothing in the host draws with GL.
// Loading the driver anyway (GTK's GLX probe as the display opens, WebKit's
// EGL display as the web process starts) maps Mesa and its LLVM into the
// host: about 25 MB of memory and part of the start-up on GTK 3; on GTK 4,
// whose renderer would draw the window with GL, the host's PSS is 143 MB
// with GL and 38 MB without. Processes the host
// starts later keep the environment they would have had. Returns false when
// the display cannot be opened.
bool open_display(bool host_draws_without_gl);

// Whether WebKit's DMABUF renderer is off in this process's environment, as
// WebKit reads WEBKIT_DISABLE_DMABUF_RENDERER: set, and not "0".
bool dmabuf_renderer_disabled();

}  // namespace quorvi::platform
