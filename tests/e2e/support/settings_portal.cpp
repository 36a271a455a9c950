// A stand-in for the desktop's settings portal on a private session bus:
// answers org.freedesktop.appearance color-scheme with the number given on
// the command line, and changes it (with SettingChanged) for every number
// read from standard input. Prints "ready" once it owns the portal's name.

#include <gio/gio.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The argument types declared here are what GDBus checks incoming calls against, so the "(&s&s)"
// unpacking in on_call relies on ReadOne taking exactly two strings.
constexpr const char* kIntrospection = R"(<node>
  <interface name='org.freedesktop.portal.Settings'>
    <method name='ReadOne'>
      <arg type='s' name='namespace' direction='in'/>
      <arg type='s' name='key' direction='in'/>
      <arg type='v' name='value' direction='out'/>
    </method>
    <signal name='SettingChanged'>
      <arg type='s' name='namespace'/>
      <arg type='s' name='key'/>
      <arg type='v' name='value'/>
    </signal>
  </interface>
</node>)";

// Reached by the callbacks through their user-data pointer. It can live on main's stack because
// the main loop is never told to quit, and it needs no lock because the callbacks run on that
// loop's thread.
struct Portal {
  GDBusConnection* bus = nullptr;
  guint32 scheme = 0;
};

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  const auto& portal = *static_cast<Portal*>(data);
  const gchar* name_space = nullptr;
  const gchar* key = nullptr;
  // "&s" borrows the strings from parameters, so there is nothing to free here.
  g_variant_get(parameters, "(&s&s)", &name_space, &key);
  // Both outcomes send exactly one reply. A call left without one would keep its caller waiting
  // until its own timeout.
  if (std::strcmp(method, "ReadOne") == 0 &&
      std::strcmp(name_space, "org.freedesktop.appearance") == 0 &&
      std::strcmp(key, "color-scheme") == 0) {
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(v)", g_variant_new_uint32(portal.scheme)));
    return;
  }
  g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                             "no such setting");
}

gboolean on_input(gint fd, GIOCondition, gpointer data) {
  auto& portal = *static_cast<Portal*>(data);
  char line[32] = {};
  // The last byte stays zero, so strtoul finds an end. One read counts as one number: "1\n2\n"
  // arriving together sets 1, so the writer should wait for "changed" before sending the next.
  const ssize_t length = read(fd, line, sizeof line - 1);
  // End of input is the way to stop this process.
  if (length <= 0) std::exit(0);
  portal.scheme = static_cast<guint32>(std::strtoul(line, nullptr, 10));
  // A null destination broadcasts the signal to every subscriber on the bus.
  g_dbus_connection_emit_signal(portal.bus, nullptr, "/org/freedesktop/portal/desktop",
                                "org.freedesktop.portal.Settings", "SettingChanged",
                                g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme",
                                              g_variant_new_uint32(portal.scheme)),
                                nullptr);
  // Flushed before printing, so a test that has read "changed" knows the signal has already left
  // this process.
  g_dbus_connection_flush_sync(portal.bus, nullptr, nullptr);
  std::printf("changed %u\n", portal.scheme);
  std::fflush(stdout);
  return G_SOURCE_CONTINUE;
}

void on_name(GDBusConnection*, const gchar*, gpointer) {
  std::printf("ready\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  Portal portal;
  portal.scheme = argc > 1 ? static_cast<guint32>(std::strtoul(argv[1], nullptr, 10)) : 0;
  portal.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (portal.bus == nullptr) return 1;
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
  // Registered before the name is requested, so whoever sees the name appear can call the object
  // at once.
  g_dbus_connection_register_object(portal.bus, "/org/freedesktop/portal/desktop",
                                    info->interfaces[0], &vtable, &portal, nullptr, nullptr);
  g_bus_own_name_on_connection(portal.bus, "org.freedesktop.portal.Desktop",
                               G_BUS_NAME_OWNER_FLAGS_NONE, on_name, nullptr, nullptr, nullptr);
  g_unix_fd_add(0, G_IO_IN, on_input, &portal);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
