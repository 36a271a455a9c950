// A stand-in for the desktop's FileChooser portal on a private session bus:
// prints "save PARENT\tTITLE\tNAME" for every SaveFile call (NAME being the
// proposed file name) and answers it on the request object with what
// standard input last said: a line "path /some/file" answers with that
// file, "cancel" as a user who cancelled. Prints "ready" once it owns the
// portal's name, and "answer ..." for each line it took.

#include <gio/gio.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// GDBus uses this description to route calls and check argument types, so on_call can unpack its
// parameters without checking them again.
constexpr const char* kIntrospection = R"(<node>
  <interface name='org.freedesktop.portal.FileChooser'>
    <method name='SaveFile'>
      <arg type='s' name='parent_window' direction='in'/>
      <arg type='s' name='title' direction='in'/>
      <arg type='a{sv}' name='options' direction='in'/>
      <arg type='o' name='handle' direction='out'/>
    </method>
  </interface>
</node>)";

struct Portal {
  // Stays in force for every later call until another line replaces it; before the first line, a
  // save counts as cancelled.
  std::string answer = "cancel";
  // Bytes read from standard input that do not yet form a whole line.
  std::string input;
};

// Builds the path from the caller's unique name and token, so the caller can work it out and
// subscribe before it calls. Sender ":1.42" with token "abc" gives ".../request/1_42/abc"; the
// colon is skipped and dots become underscores because object paths allow neither.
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
  const gchar* title = nullptr;
  GVariant* options = nullptr;
  // The strings are borrowed from parameters, while options is a new reference that is released at
  // the end.
  g_variant_get(parameters, "(&s&s@a{sv})", &parent, &title, &options);
  // g_variant_lookup leaves its target alone when the key is missing, so "t" and the empty name
  // serve as defaults.
  const gchar* token = "t";
  g_variant_lookup(options, "handle_token", "&s", &token);
  const gchar* name = "";
  g_variant_lookup(options, "current_name", "&s", &name);
  const std::string path = request_path(sender, token);
  std::printf("save %s\t%s\t%s\n", parent, title, name);
  std::fflush(stdout);
  // The method reply goes out before the signal, so the caller has the request's path before the
  // Response arrives on it.
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
  GVariantBuilder results;
  g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
  // Response 1 means cancelled and 0 success; any answer that does not start with "path " leaves
  // it at 1 with empty results.
  guint32 response = 1;
  if (portal.answer.starts_with("path ")) {
    response = 0;
    gchar* uri = g_filename_to_uri(portal.answer.c_str() + 5, nullptr, nullptr);
    const gchar* uris[] = {uri, nullptr};
    g_variant_builder_add(&results, "{sv}", "uris", g_variant_new_strv(uris, 1));
    // g_variant_new_strv has copied the string, so it can be freed here.
    g_free(uri);
  }
  g_dbus_connection_emit_signal(bus, sender, path.c_str(), "org.freedesktop.portal.Request",
                                "Response", g_variant_new("(ua{sv})", response, &results), nullptr);
  g_variant_unref(options);
}

gboolean on_input(gint fd, GIOCondition, gpointer data) {
  auto& portal = *static_cast<Portal*>(data);
  char chunk[4096];
  const ssize_t length = read(fd, chunk, sizeof chunk);
  // End of input or a read error ends the process, so it lives no longer than the writer of its
  // standard input.
  if (length <= 0) std::exit(0);
  portal.input.append(chunk, static_cast<std::size_t>(length));
  // A read may end in the middle of a line or hold several. "path /tmp/a" followed by
  // "b\ncancel\n" takes "path /tmp/ab", then "cancel", and the last one stands.
  for (std::size_t end = portal.input.find('\n'); end != std::string::npos;
       end = portal.input.find('\n')) {
    portal.answer = portal.input.substr(0, end);
    portal.input.erase(0, end + 1);
    std::printf("answer %s\n", portal.answer.c_str());
    // Flushed at once because stdout is block-buffered on a pipe and a waiting reader would not
    // see the line.
    std::fflush(stdout);
  }
  return G_SOURCE_CONTINUE;
}

void on_name(GDBusConnection*, const gchar*, gpointer) {
  std::printf("ready\n");
  std::fflush(stdout);
}

}  // namespace

int main() {
  Portal portal;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return 1;
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
  // The object is registered before the name is requested, so a client that sees the name can
  // already call it.
  g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", info->interfaces[0],
                                    &vtable, &portal, nullptr, nullptr);
  g_bus_own_name_on_connection(bus, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE,
                               on_name, nullptr, nullptr, nullptr);
  g_unix_fd_add(0, G_IO_IN, on_input, &portal);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
