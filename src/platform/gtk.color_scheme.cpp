/*
 * Reduces the portal's preference, GTK's dark setting and the theme names to one dark-or-light
 * result. Portal signals and GTK notifications each refresh their own input and then call apply(),
 * which combines the inputs, writes the preference back to GTK and reports a changed result. That
 * write triggers the GTK notification again, so `applying_` marks it as ours.
 */
#include "platform/gtk.color_scheme.h"

#include <cstring>
#include <string_view>

namespace quorvi::platform {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";
// The first paint waits for this answer, so a portal that hangs costs at most
// this much at start-up.
constexpr int kPortalTimeoutMs = 500;

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// ReadOne answers (v); the older Read answers (v) holding another v.
GVariantPtr read_portal(GDBusConnection* bus) {
  // The reply is a tuple around a variant. ReadOne's (<uint32 1>) gives the number at once; Read's
  // (<<uint32 1>>) takes one turn of the unwrapping loop.
  for (const char* method : {"ReadOne", "Read"}) {
    GError* raw_error = nullptr;
    GVariantPtr reply(g_dbus_connection_call_sync(bus, kPortalName, kPortalPath, kSettingsInterface,
                                                  method, g_variant_new("(ss)", kNamespace, kKey),
                                                  G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
                                                  kPortalTimeoutMs, nullptr, &raw_error));
    const GErrorPtr error(raw_error);
    if (reply) {
      GVariantPtr value(g_variant_get_child_value(reply.get(), 0));
      GVariantPtr inner(g_variant_get_variant(value.get()));
      while (g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_VARIANT)) {
        // The inner value has its own reference and is fetched before reset() releases the
        // container it came from.
        inner.reset(g_variant_get_variant(inner.get()));
      }
      return inner;
    }
    // Only an old portal without ReadOne is worth the second question.
    if (!g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) break;
  }
  return nullptr;
}

}  // namespace

// Null is what read_portal returns on failure, so a missing portal and one without a preference
// both fall back to GTK's setting.
PortalScheme portal_scheme_from_value(GVariant* value) {
  if (value == nullptr || !g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
    return PortalScheme::kNoPreference;
  }
  switch (g_variant_get_uint32(value)) {
    case 1:
      return PortalScheme::kDark;
    case 2:
      return PortalScheme::kLight;
    default:
      return PortalScheme::kNoPreference;
  }
}

// Null is accepted because g_getenv returns it for an unset variable. The match is case-sensitive.
bool is_dark_theme_name(const char* name) {
  if (name == nullptr) return false;
  const std::string_view text(name);
  return ends_with(text, ":dark") || ends_with(text, "-dark");
}

struct ColorScheme::Callbacks {
  static void on_portal_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar*, GVariant* parameters, gpointer data) {
    auto& self = *static_cast<ColorScheme*>(data);
    // g_variant_get below needs exactly this type, and a signal's sender decides what it carries.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    const gchar* name_space = nullptr;
    const gchar* key = nullptr;
    GVariant* raw_value = nullptr;
    g_variant_get(parameters, "(&s&sv)", &name_space, &key, &raw_value);
    const GVariantPtr value(raw_value);
    // The subscription filters on the namespace only, so other keys of that namespace arrive here
    // too.
    if (std::strcmp(name_space, kNamespace) != 0 || std::strcmp(key, kKey) != 0) return;
    self.portal_ = portal_scheme_from_value(value.get());
    self.apply();
  }

  static void on_gtk_setting(GObject*, GParamSpec* spec, gpointer data) {
    auto& self = *static_cast<ColorScheme*>(data);
    if (self.applying_) return;
    // The theme-name notification shares this handler; it must not touch the stored preference,
    // only have the result worked out again.
    if (std::strcmp(g_param_spec_get_name(spec), "gtk-application-prefer-dark-theme") == 0) {
      gboolean prefers_dark = FALSE;
      g_object_get(self.settings_, "gtk-application-prefer-dark-theme", &prefers_dark, nullptr);
      self.user_prefers_dark_ = prefers_dark != FALSE;
    }
    self.apply();
  }
};

ColorScheme::ColorScheme(std::function<void(bool dark)> on_change)
    : on_change_(std::move(on_change)), settings_(gtk_settings_get_default()) {
  // Read before apply() can overwrite the setting with the portal's preference; this is the value
  // to return to when the portal has none.
  gboolean prefers_dark = FALSE;
  g_object_get(settings_, "gtk-application-prefer-dark-theme", &prefers_dark, nullptr);
  user_prefers_dark_ = prefers_dark != FALSE;

  // No session bus (a bare X session, a test under Xvfb): GTK's settings only.
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    bus_ = adopt(bus);
    // Subscribed before the read, so a change between the two still arrives, once the main loop
    // runs.
    portal_subscription_ = g_dbus_connection_signal_subscribe(
        bus, kPortalName, kSettingsInterface, "SettingChanged", kPortalPath, kNamespace,
        G_DBUS_SIGNAL_FLAGS_NONE, &Callbacks::on_portal_signal, this, nullptr);
    const GVariantPtr value = read_portal(bus);
    portal_ = portal_scheme_from_value(value.get());
  }
  prefer_dark_handler_ = SignalConnection(settings_, "notify::gtk-application-prefer-dark-theme",
                                          G_CALLBACK(&Callbacks::on_gtk_setting), this);
  theme_name_handler_ = SignalConnection(settings_, "notify::gtk-theme-name",
                                         G_CALLBACK(&Callbacks::on_gtk_setting), this);
  // `dark_` starts false, so this calls `on_change` from within the constructor when the result is
  // dark and not at all when it is light.
  apply();
}

ColorScheme::~ColorScheme() {
  if (portal_subscription_ != 0) {
    g_dbus_connection_signal_unsubscribe(bus_.get(), portal_subscription_);
  }
}

void ColorScheme::apply() {
  // If the portal goes from dark to no preference, this yields the user's own value again and the
  // write below restores it.
  const bool prefer_dark = portal_ == PortalScheme::kDark    ? true
                           : portal_ == PortalScheme::kLight ? false
                                                             : user_prefers_dark_;
  gboolean current = FALSE;
  g_object_get(settings_, "gtk-application-prefer-dark-theme", &current, nullptr);
  if ((current != FALSE) != prefer_dark) {
    applying_ = true;
    g_object_set(settings_, "gtk-application-prefer-dark-theme", prefer_dark ? TRUE : FALSE,
                 nullptr);
    applying_ = false;
  }
  // GTK_THEME=Adwaita:dark overrides the theme without changing the setting.
  gchar* raw_theme_name = nullptr;
  g_object_get(settings_, "gtk-theme-name", &raw_theme_name, nullptr);
  const GCharPtr theme_name(raw_theme_name);
  // A dark theme counts even against a light portal: kLight with "Adwaita-dark" makes
  // `prefer_dark` false but `dark` true.
  const bool dark = prefer_dark || is_dark_theme_name(theme_name.get()) ||
                    is_dark_theme_name(g_getenv("GTK_THEME"));
  if (dark == dark_) return;
  // Stored before the callback, so that dark() already gives the new result inside it.
  dark_ = dark;
  if (on_change_) on_change_(dark);
}

}  // namespace quorvi::platform
