// A stand-in for the desktop portal's global shortcuts on a private session
// bus. The first argument picks the desktop:
//   full    the host registry, GlobalShortcuts (version 2) and the settings
//           portal, answering every request with success
//   refuse  the same, but the user refuses the bind (response 1)
//   old     the settings portal alone, as xdg-desktop-portal before 1.17
// Every call from an application is printed in the order it arrives, after
// a line "time MICROSECONDS" with the wall-clock time of its arrival:
//   call Register APP_ID / call ReadOne NAMESPACE KEY / get VERSION_PROPERTY /
//   call CreateSession / call BindShortcuts ID|DESCRIPTION|TRIGGER|PARENT
// "activate [ID]" on standard input emits Activated, with an activation
// token, for the last session (the bound shortcut's id unless given) and
// prints "activated ID
// MICROSECONDS" with the wall-clock time of the emission. Prints "ready" once
// it owns the portal's name, and "closed" when the application closes its
// session.

#include <gio/gio.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";

// The order of the interfaces matters, because they are picked by index: main registers the first
// one or the first three on the portal's path, and create_session takes number 3, Session, for the
// path of each session. A new interface must not shift these.
constexpr const char* kIntrospection = R"(<node>
  <interface name='org.freedesktop.portal.Settings'>
    <method name='ReadOne'>
      <arg type='s' name='namespace' direction='in'/>
      <arg type='s' name='key' direction='in'/>
      <arg type='v' name='value' direction='out'/>
    </method>
  </interface>
  <interface name='org.freedesktop.host.portal.Registry'>
    <method name='Register'>
      <arg type='s' name='app_id' direction='in'/>
      <arg type='a{sv}' name='options' direction='in'/>
    </method>
  </interface>
  <interface name='org.freedesktop.portal.GlobalShortcuts'>
    <property name='version' type='u' access='read'/>
    <method name='CreateSession'>
      <arg type='a{sv}' name='options' direction='in'/>
      <arg type='o' name='handle' direction='out'/>
    </method>
    <method name='BindShortcuts'>
      <arg type='o' name='session_handle' direction='in'/>
      <arg type='a(sa{sv})' name='shortcuts' direction='in'/>
      <arg type='s' name='parent_window' direction='in'/>
      <arg type='a{sv}' name='options' direction='in'/>
      <arg type='o' name='request_handle' direction='out'/>
    </method>
    <signal name='Activated'>
      <arg type='o' name='session_handle'/>
      <arg type='s' name='shortcut_id'/>
      <arg type='t' name='timestamp'/>
      <arg type='a{sv}' name='options'/>
    </signal>
  </interface>
  <interface name='org.freedesktop.portal.Session'>
    <method name='Close'/>
  </interface>
</node>)";

// State shared by all handlers, which run on the main loop's single thread and so need no lock. It
// holds one session at a time; a new one replaces the last.
struct Portal {
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* info = nullptr;
  bool refuse = false;
  std::string session;        // the last session's object path
  std::string session_owner;  // who created it
  std::string shortcut_id;    // the last shortcut bound
  // Registration id of the session's object, 0 when none is registered.
  guint session_object = 0;
};

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  // On a pipe stdout is block-buffered, so each line is flushed for a reader that waits for it.
  std::fflush(stdout);
}

// A call from the application, and when it came.
void record(const std::string& line) {
  // The time has its own line just before the call it belongs to, so nothing may be printed
  // between the two.
  say("time " + std::to_string(g_get_real_time()));
  say(line);
}

// The caller's unique name without ':' and with '.' as '_', as the portal
// documents for request and session paths.
std::string sender_element(const char* sender) {
  // Skips the leading colon, so ":1.42" becomes "1_42".
  std::string name = sender + 1;
  for (char& c : name) {
    if (c == '.') c = '_';
  }
  return name;
}

// Returns "t" when options lacks the key or holds no string under it, because g_variant_lookup
// then leaves the default in place. The result is a copy and may outlive options.
std::string token_of(GVariant* options, const char* key) {
  const gchar* token = "t";
  g_variant_lookup(options, key, "&s", &token);
  return token;
}

// Answers a method with its request's path, then the request's Response.
void answer(GDBusMethodInvocation* invocation, const char* sender, GVariant* options,
            guint32 response, GVariant* results) {
  // The caller can work out this path from its own name and token, and so subscribe to the
  // Response before calling. Sender ":1.42" with token "abc" gives "/request/1_42/abc" below the
  // portal path.
  const std::string path = std::string(kPortalPath) + "/request/" + sender_element(sender) + "/" +
                           token_of(options, "handle_token");
  // Fetched first because returning a value gives up the invocation, which must not be used
  // afterwards.
  GDBusConnection* bus = g_dbus_method_invocation_get_connection(invocation);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
  // Sent to the caller alone and after the method reply, so the path arrives before the signal.
  // The "@" takes over results when it is a floating value, as g_variant_builder_end returns.
  g_dbus_connection_emit_signal(bus, sender, path.c_str(), "org.freedesktop.portal.Request",
                                "Response", g_variant_new("(u@a{sv})", response, results), nullptr);
}

// Handles calls on the session object, whose interface has Close as its only method. Just the
// connection that created the session may close it; others get AccessDenied and change nothing.
void on_session_call(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*,
                     const gchar*, GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
  auto& portal = *static_cast<Portal*>(data);
  if (portal.session_owner != sender) {
    g_dbus_method_invocation_return_dbus_error(
        invocation, "org.freedesktop.DBus.Error.AccessDenied", "not your session");
    return;
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
  g_dbus_connection_unregister_object(bus, portal.session_object);
  // Keeps create_session from unregistering the same id a second time.
  portal.session_object = 0;
  say("closed");
}

const GDBusInterfaceVTable kSessionVTable{on_session_call, nullptr, nullptr, {}};

// Registers the session object first and answers afterwards, so the handle is already callable
// when the application learns of it. This succeeds in refuse mode too, since only the bind is
// refused.
void create_session(Portal& portal, const char* sender, GVariant* options,
                    GDBusMethodInvocation* invocation) {
  const std::string path = std::string(kPortalPath) + "/session/" + sender_element(sender) + "/" +
                           token_of(options, "session_handle_token");
  // The previous session's object goes away without a "closed" line, which is printed only for a
  // Close call. It also frees the path, which is the same again if one caller reuses its token.
  if (portal.session_object != 0) {
    g_dbus_connection_unregister_object(portal.bus, portal.session_object);
  }
  portal.session_object =
      g_dbus_connection_register_object(portal.bus, path.c_str(), portal.info->interfaces[3],
                                        &kSessionVTable, &portal, nullptr, nullptr);
  portal.session = path;
  portal.session_owner = sender;
  GVariantBuilder results;
  g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
  // The handle travels as a string here, not as an object path.
  g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(path.c_str()));
  answer(invocation, sender, options, 0, g_variant_builder_end(&results));
}

// Records each requested shortcut, then answers in one of three ways: an error for a wrong
// session, response 1 in refuse mode, or success with the list of bound shortcuts.
void bind_shortcuts(Portal& portal, const char* sender, GVariant* parameters,
                    GDBusMethodInvocation* invocation) {
  const gchar* session = nullptr;
  GVariant* shortcuts = nullptr;
  const gchar* parent = nullptr;
  GVariant* options = nullptr;
  // "&" borrows from parameters, while "@" gives new references, which are released at the end of
  // the function.
  g_variant_get(parameters, "(&o@a(sa{sv})&s@a{sv})", &session, &shortcuts, &parent, &options);
  GVariantBuilder bound;
  g_variant_builder_init(&bound, G_VARIANT_TYPE("a(sa{sv})"));
  GVariantIter iter;
  g_variant_iter_init(&iter, shortcuts);
  const gchar* id = nullptr;
  GVariant* properties = nullptr;
  while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
    // Set afresh for each shortcut, so one without a description or trigger prints an empty field,
    // not the previous shortcut's text.
    const gchar* description = "";
    const gchar* trigger = "";
    g_variant_lookup(properties, "description", "&s", &description);
    g_variant_lookup(properties, "preferred_trigger", "&s", &trigger);
    // Recorded before the session is checked, so calls that end in an error or a refusal show up
    // too. There is one record per shortcut, and none for an empty list.
    record(std::string("call BindShortcuts ") + id + "|" + description + "|" + trigger + "|" +
           parent);
    // With several shortcuts the last one wins and becomes the default for "activate".
    portal.shortcut_id = id;
    GVariantBuilder answered;
    g_variant_builder_init(&answered, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&answered, "{sv}", "description", g_variant_new_string(description));
    // The same text for every shortcut, whatever trigger was asked for.
    g_variant_builder_add(&answered, "{sv}", "trigger_description",
                          g_variant_new_string("Ctrl+Alt+N"));
    // Passing the builder ends it and moves its contents into bound, so answered needs no
    // clearing.
    g_variant_builder_add(&bound, "(sa{sv})", id, &answered);
    g_variant_unref(properties);
  }
  GVariantBuilder results;
  g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
  // Both the path and the caller must match, so another connection cannot bind to a session by
  // knowing its path.
  if (portal.session != session || portal.session_owner != sender) {
    g_dbus_method_invocation_return_dbus_error(
        invocation, "org.freedesktop.DBus.Error.AccessDenied", "no such session");
    // bound was never ended on this path or the next, so it has to be cleared to release its
    // contents.
    g_variant_builder_clear(&bound);
  } else if (portal.refuse) {
    g_variant_builder_clear(&bound);
    answer(invocation, sender, options, 1, g_variant_builder_end(&results));
  } else {
    g_variant_builder_add(&results, "{sv}", "shortcuts", g_variant_builder_end(&bound));
    answer(invocation, sender, options, 0, g_variant_builder_end(&results));
  }
  g_variant_unref(shortcuts);
  g_variant_unref(options);
}

// Serves every interface on the portal's path and tells calls apart by method name alone, so these
// names must stay unique across the interfaces. Each branch completes the invocation exactly once,
// directly or through a helper; otherwise the caller would wait until its timeout.
void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto& portal = *static_cast<Portal*>(data);
  if (std::strcmp(method, "ReadOne") == 0) {
    const gchar* name_space = nullptr;
    const gchar* key = nullptr;
    g_variant_get(parameters, "(&s&s)", &name_space, &key);
    record(std::string("call ReadOne ") + name_space + " " + key);
    // Every setting is reported as missing, so an application has to fall back to its own default.
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                               "no such setting");
  } else if (std::strcmp(method, "Register") == 0) {
    const gchar* app_id = nullptr;
    // The null skips the options, so there is no reference to release.
    g_variant_get(parameters, "(&s@a{sv})", &app_id, nullptr);
    record(std::string("call Register ") + app_id);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (std::strcmp(method, "CreateSession") == 0) {
    record("call CreateSession");
    GVariant* options = nullptr;
    g_variant_get(parameters, "(@a{sv})", &options);
    create_session(portal, sender, options, invocation);
    g_variant_unref(options);
  } else if (std::strcmp(method, "BindShortcuts") == 0) {
    bind_shortcuts(portal, sender, parameters, invocation);
  } else {
    g_dbus_method_invocation_return_dbus_error(
        invocation, "org.freedesktop.DBus.Error.UnknownMethod", "no such method");
  }
}

// Answers 2 for whatever property is read; the description declares just one, the version of
// GlobalShortcuts. The read is recorded like a call, so its place in the order can be checked.
GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                          const gchar* property, GError**, gpointer) {
  record(std::string("get ") + interface + "." + property);
  return g_variant_new_uint32(2);
}

gboolean on_input(gint fd, GIOCondition, gpointer data) {
  auto& portal = *static_cast<Portal*>(data);
  char line[256] = {};
  // One byte is held back so that the zeroed buffer always ends in a terminator for strtok.
  const ssize_t length = read(fd, line, sizeof line - 1);
  // End of input or a read error ends the process.
  if (length <= 0) std::exit(0);
  for (char* request = std::strtok(line, "\n"); request != nullptr;
       request = std::strtok(nullptr, "\n")) {
    // Lines that do not begin with "activate" are ignored without output, as is an activation
    // before the first session.
    if (std::strncmp(request, "activate", 8) != 0 || portal.session.empty()) continue;
    // "activate note" gives the id "note" and plain "activate" the last bound one. Index 8 is at
    // worst the terminator, since eight characters have matched.
    const std::string id = request[8] == ' ' ? request + 9 : portal.shortcut_id;
    // Taken once, before the emission, so the token and the printed line carry the same number.
    const gint64 now = g_get_real_time();
    // As GNOME's does: a token that lets the window take the focus.
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "activation_token",
                          g_variant_new_string(("portal-stand-in-" + std::to_string(now)).c_str()));
    // Addressed to the session's owner alone. The timestamp is the monotonic clock in milliseconds
    // (5000000 microseconds give 5000), unlike the wall-clock microseconds that are printed.
    g_dbus_connection_emit_signal(
        portal.bus, portal.session_owner.c_str(), kPortalPath,
        "org.freedesktop.portal.GlobalShortcuts", "Activated",
        g_variant_new("(osta{sv})", portal.session.c_str(), id.c_str(),
                      static_cast<guint64>(g_get_monotonic_time() / 1000), &options),
        nullptr);
    // Emitting only queues the signal. The flush sends it before "activated" is printed, so a
    // reader of that line knows it has left.
    g_dbus_connection_flush_sync(portal.bus, nullptr, nullptr);
    say("activated " + id + " " + std::to_string(now));
  }
  return G_SOURCE_CONTINUE;
}

void on_name(GDBusConnection*, const gchar*, gpointer) { say("ready"); }

}  // namespace

int main(int argc, char** argv) {
  // Any word other than "refuse" or "old" behaves as "full".
  const std::string mode = argc > 1 ? argv[1] : "full";
  Portal portal;
  portal.refuse = mode == "refuse";
  portal.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (portal.bus == nullptr) return 1;
  portal.info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  const GDBusInterfaceVTable vtable{on_call, on_get_property, nullptr, {}};
  // One interface leaves only Settings; three add Registry and GlobalShortcuts. Session is left
  // out, as it belongs on a session's own path.
  const int interfaces = mode == "old" ? 1 : 3;
  for (int i = 0; i < interfaces; ++i) {
    g_dbus_connection_register_object(portal.bus, kPortalPath, portal.info->interfaces[i], &vtable,
                                      &portal, nullptr, nullptr);
  }
  // Requested after the objects are registered, so a client that sees the name finds them in
  // place.
  g_bus_own_name_on_connection(portal.bus, "org.freedesktop.portal.Desktop",
                               G_BUS_NAME_OWNER_FLAGS_NONE, on_name, nullptr, nullptr, nullptr);
  g_unix_fd_add(0, G_IO_IN, on_input, &portal);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // Nothing quits this loop; the process ends in on_input when standard input closes.
  g_main_loop_run(loop);
  return 0;
}
