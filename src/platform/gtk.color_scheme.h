#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <functional>
#include <optional>

#include "platform/gobject_ptr.h"
#include "platform/signal_connection.h"

namespace quorvi::platform {

// The desktop's colour-scheme preference as the settings portal states it
// (org.freedesktop.appearance color-scheme).
enum class PortalScheme { kNoPreference, kDark, kLight };

// Reads the portal's value: 1 is dark, 2 light, anything else no preference.
PortalScheme portal_scheme_from_value(GVariant* value);

// True for GTK theme names that are a dark variant ("Adwaita:dark",
// "Adwaita-dark").
bool is_dark_theme_name(const char* name);

// Follows the desktop's colour scheme, live: the settings portal first, GTK's
// own settings when the portal has no preference or is absent. A portal
// preference is handed on to GTK (gtk-application-prefer-dark-theme), which
// is what WebKit reads for the page's prefers-color-scheme. Must be created
// after gtk_init; `on_change` runs on the main loop when the result changes.
class ColorScheme {
 public:
  explicit ColorScheme(std::function<void(bool dark)> on_change);
  ~ColorScheme();
  ColorScheme(const ColorScheme&) = delete;
  ColorScheme& operator=(const ColorScheme&) = delete;

  bool dark() const { return dark_; }

  struct Callbacks;  // the GLib signal handlers, in gtk.color_scheme.cpp

 private:
  void apply();

  std::function<void(bool)> on_change_;
  GtkSettings* settings_ = nullptr;  // GTK's, lives as long as the display
  GObjectPtr<GDBusConnection> bus_;
  guint portal_subscription_ = 0;
  SignalConnection prefer_dark_handler_;
  SignalConnection theme_name_handler_;
  PortalScheme portal_ = PortalScheme::kNoPreference;
  bool user_prefers_dark_ = false;  // GTK's own setting, before we touched it
  bool applying_ = false;
  bool dark_ = false;
};

}  // namespace quorvi::platform
