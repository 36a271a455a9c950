// A stand-in for the desktop's OpenURI portal on a private session bus:
// prints "open PARENT URI" for every OpenURI call and answers it on the
// request object with the response code given on the command line (0
// opened, 2 failed); a number read from standard input becomes the code for
// the calls after it. Prints "ready" once it owns the portal's name.

#include <gio/gio.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr const char* kIntrospection = R"(<node>
  <interface name='org.freedesktop.portal.OpenURI'>
    <method name='OpenURI'>
      <arg type='s' name='parent_window' direction='in'/>
      <arg type='s' name='uri' direction='in'/>
      <arg type='a{sv}' name='options' direction='in'/>
      <arg type='o' name='handle' direction='out'/>
    </method>
  </interface>
</node>)";

struct Portal {
  GDBusConnection* bus = nullptr;
  guint32 response = 0;
};

// The request path the portal documents: the caller's unique name without
// ':' and with '.' as '_', and the caller's handle token.
std::string request_path(const char* sender, const char* token) {
  std::string name = sender + 1;
  for (char& c : name) {
    if (c == '.') c = '_';
  }
  return std::string("/org/freedesktop/portal/desktop/request/") + name + "/" + token;
}

void on_call(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar*,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  const auto& portal = *static_cast<Portal*>(data);
  const gchar* parent = nullptr;
  const gchar* uri = nullptr;
  GVariant* options = nullptr;
  g_variant_get(parameters, "(&s&s@a{sv})", &parent, &uri, &options);
  const gchar* token = "t";
  g_variant_lookup(options, "handle_token", "&s", &token);
  const std::string path = request_path(sender, token);
  std::printf("open %s %s\n", parent, uri);
  std::fflush(stdout);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
  GVariantBuilder results;
  g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
  g_dbus_connection_emit_signal(bus, sender, path.c_str(), "org.freedesktop.portal.Request",
                                "Response", g_variant_new("(ua{sv})", portal.response, &results),
                                nullptr);
  g_variant_unref(options);
}

gboolean on_input(gint fd, GIOCondition, gpointer data) {
  auto& portal = *static_cast<Portal*>(data);
  char line[32] = {};
  const ssize_t length = read(fd, line, sizeof line - 1);
  if (length <= 0) std::exit(0);
  portal.response = static_cast<guint32>(std::strtoul(line, nullptr, 10));
  std::printf("response %u\n", portal.response);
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
  portal.response = argc > 1 ? static_cast<guint32>(std::strtoul(argv[1], nullptr, 10)) : 0;
  portal.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (portal.bus == nullptr) return 1;
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
  g_dbus_connection_register_object(portal.bus, "/org/freedesktop/portal/desktop",
                                    info->interfaces[0], &vtable, &portal, nullptr, nullptr);
  g_bus_own_name_on_connection(portal.bus, "org.freedesktop.portal.Desktop",
                               G_BUS_NAME_OWNER_FLAGS_NONE, on_name, nullptr, nullptr, nullptr);
  g_unix_fd_add(0, G_IO_IN, on_input, &portal);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
