#include "platform/gtk.display.h"

#include <EGL/egl.h>

#include "platform/toolkit.h"
#if GTK_MAJOR_VERSION >= 4
#include <gdk/x11/gdkx.h>
#else
#include <gdk/gdkx.h>
#endif

#include <optional>
#include <string>
#include <string_view>

namespace quorvi::platform {
namespace {

// Sets an environment variable for as long as it lives, then puts back what
// was there before, so that no process started later inherits it.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* before = g_getenv(name)) before_ = before;
    g_setenv(name, value, TRUE);
  }
  ~ScopedVariable() {
    if (before_) {
      g_setenv(name_, before_->c_str(), TRUE);
    } else {
      g_unsetenv(name_);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> before_;
};

// WebKitGTK 2.50 on X11 (GTK 3 and GTK 4 alike) carries on without an EGL
// display in the host when its web process paints into shared memory (the
// web process is the same, thread for thread; on GTK 4 the host's PSS went
// from 46 to 38 MB and no Mesa library is mapped); older releases and
// Wayland were not tried. The display's type is asked of GDK only: no X11
// call on Wayland.
bool webkit_draws_without_host_egl() {
  const bool tried_release = webkit_get_major_version() > 2 ||
                             (webkit_get_major_version() == 2 && webkit_get_minor_version() >= 50);
  return tried_release && GDK_IS_X11_DISPLAY(gdk_display_get_default());
}

// libglvnd reads its list of EGL vendors once, on the process's first EGL
// call. Made here with no vendor files named, the list stays empty: WebKit's
// later EGL display fails quietly instead of loading Mesa.
void settle_egl_without_vendors() {
  const ScopedVariable no_vendors("__EGL_VENDOR_LIBRARY_FILENAMES", "");
  eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
}

#if GTK_MAJOR_VERSION >= 4
constexpr const char* kNoGlVariable = "GDK_DEBUG";
constexpr const char* kNoGlValue = "gl-disable";
bool init_toolkit() { return gtk_init_check() != FALSE; }
#else
constexpr const char* kNoGlVariable = "GDK_GL";
constexpr const char* kNoGlValue = "disable";
bool init_toolkit() { return gtk_init_check(nullptr, nullptr) != FALSE; }
#endif

}  // namespace

bool dmabuf_renderer_disabled() {
  const char* value = g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER");
  return value != nullptr && std::string_view(value) != "0";
}

bool open_display(bool host_draws_without_gl) {
  if (!host_draws_without_gl) return init_toolkit();
  {
    // GTK reads this as the display opens; a value the user set wins.
    std::optional<ScopedVariable> no_gl;
    if (g_getenv(kNoGlVariable) == nullptr) no_gl.emplace(kNoGlVariable, kNoGlValue);
    if (!init_toolkit()) return false;
  }
  if (webkit_draws_without_host_egl()) settle_egl_without_vendors();
  return true;
}

}  // namespace quorvi::platform
