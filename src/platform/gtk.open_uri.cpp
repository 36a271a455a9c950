/*
 * Opens an address by one of two routes and reports only failure. With a session bus connection
 * from the window's application, it first gets a parent handle for the window, then subscribes to
 * the answer, then calls the portal; the call's reply and the later Response signal arrive
 * separately on the main loop. Without a connection, or when the call's error shows that the
 * portal is absent, GIO launches the address instead. A heap-allocated `Launch` passes from step
 * to step by unique ownership, so whichever step ends the attempt also frees it.
 */
#include "platform/gtk.open_uri.h"

#include <gio/gio.h>

#include <memory>
#include <utility>

#include "platform/gobject_ptr.h"
#include "platform/gtk.portal_parent.h"

namespace quorvi::platform {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
// A request's path is this prefix, the caller's bus name and the handle token: for the caller
// ":1.42" and the token "quorvi_ab", ".../request/1_42/quorvi_ab".
constexpr const char* kRequestPath = "/org/freedesktop/portal/desktop/request/";

// What one launch needs until it is over.
struct Launch {
  // A reference of our own keeps the window alive across the asynchronous steps, even if it is
  // closed meanwhile.
  GObjectPtr<GtkWidget> window;
  std::string uri;
  OpenFailure on_failure;
};

// Waits for the portal's answer to one request; owned by its subscription.
struct PortalWait {
  // A copy, because the wait can outlast the `Launch`, which goes when the method call returns.
  OpenFailure on_failure;
  GDBusConnection* bus = nullptr;  // the application's, which outlives it
  guint subscription = 0;
};

void launched_by_gio(GObject*, GAsyncResult* result, gpointer data) {
  // Takes back the pointer released in launch_with_gio, so the launch and its window reference are
  // freed on success and on failure alike.
  const std::unique_ptr<Launch> launch(static_cast<Launch*>(data));
  GError* raw = nullptr;
  if (!g_app_info_launch_default_for_uri_finish(result, &raw)) {
    const GErrorPtr error(raw);
    launch->on_failure(error->message);
  }
}

void launch_with_gio(std::unique_ptr<Launch> launch) {
  const GObjectPtr<GdkAppLaunchContext> context(
      gdk_display_get_app_launch_context(gtk_widget_get_display(launch->window.get())));
#if GTK_MAJOR_VERSION >= 4
  gdk_app_launch_context_set_timestamp(context.get(), GDK_CURRENT_TIME);
#else
  gdk_app_launch_context_set_timestamp(context.get(), gtk_get_current_event_time());
#endif
  // Copied because C++ leaves the order of arguments open: `launch.release()` may be evaluated
  // first, and reading `launch->uri` after it would go through a null pointer.
  const std::string uri = launch->uri;
  g_app_info_launch_default_for_uri_async(uri.c_str(), G_APP_LAUNCH_CONTEXT(context.get()), nullptr,
                                          launched_by_gio, launch.release());
}

// The portal's answer comes as the request's Response signal: 0 opened,
// 1 cancelled by the user, anything else failed.
void on_portal_response(GDBusConnection*, const char*, const char*, const char*, const char*,
                        GVariant* parameters, gpointer data) {
  auto& wait = *static_cast<PortalWait*>(data);
  guint32 response = 2;
  GVariant* results = nullptr;
  // The `@a{sv}` format hands out a new reference to the results, so it has to be dropped although
  // nothing here reads them.
  g_variant_get(parameters, "(u@a{sv})", &response, &results);
  if (results != nullptr) g_variant_unref(results);
  // A cancel (1) stays silent because the user chose it; a 2, for instance, reaches the caller as
  // a failure.
  if (response != 0 && response != 1) wait.on_failure("桌面无法打开此地址");
  // Must stay last, since the subscription owns `wait`. One request gets one answer, so there is
  // nothing further to listen for.
  g_dbus_connection_signal_unsubscribe(wait.bus, wait.subscription);  // frees `wait`
}

void delete_wait(gpointer data) { std::unique_ptr<PortalWait>(static_cast<PortalWait*>(data)); }

// True for errors meaning that nobody provides the service, object, interface or method, which is
// when falling back to GIO makes sense. Others, such as a timeout or a denied access, came from an
// attempt on a portal that may exist and are reported instead.
bool is_missing_portal(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND);
}

// State of the method call itself, separate from `PortalWait`: it holds what the fallback needs,
// and the subscription to cancel if the reply changes or voids the expected path.
struct PortalCall {
  std::unique_ptr<Launch> launch;
  GDBusConnection* bus = nullptr;
  guint subscription = 0;
  std::string request_path;
};

// Returns the subscription id so that called_portal can cancel the wait. The handler runs from the
// main loop, after this function has stored the id it will need to unsubscribe itself.
guint wait_for_response(GDBusConnection* bus, const std::string& request_path,
                        const OpenFailure& on_failure) {
  auto wait = std::make_unique<PortalWait>(PortalWait{.on_failure = on_failure, .bus = bus});
  // Kept because `release()` below empties `wait` before the id is known.
  PortalWait* waiting = wait.get();
  waiting->subscription = g_dbus_connection_signal_subscribe(
      bus, kPortalName, "org.freedesktop.portal.Request", "Response", request_path.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_portal_response, wait.release(), delete_wait);
  return waiting->subscription;
}

void called_portal(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<PortalCall> call(static_cast<PortalCall*>(data));
  GError* raw = nullptr;
  const GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
  if (reply) {
    // A portal older than handle tokens names a request path of its own.
    const char* path = nullptr;
    // `&o` borrows the string from `reply`, so `path` is valid only as long as `reply` is.
    g_variant_get(reply.get(), "(&o)", &path);
    if (call->request_path != path) {
      // Nothing will be signalled on the guessed path, so the wait moves to the path the portal
      // named.
      g_dbus_connection_signal_unsubscribe(call->bus, call->subscription);
      wait_for_response(call->bus, path, call->launch->on_failure);
    }
    return;  // the Response signal tells the rest
  }
  const GErrorPtr error(raw);
  // No request was made, so no Response will come; the wait is dropped before either the fallback
  // or the failure report.
  g_dbus_connection_signal_unsubscribe(call->bus, call->subscription);
  // No portal on this bus: GIO opens it instead.
  if (is_missing_portal(error.get())) {
    launch_with_gio(std::move(call->launch));
    return;
  }
  call->launch->on_failure(error->message);
}

// The request's object path is known before the call (its handle token and
// our bus name), so the answer cannot come before the subscription.
void launch_with_portal(std::unique_ptr<Launch> launch, GDBusConnection* bus,
                        const std::string& parent) {
  const GCharPtr uuid(g_uuid_string_random());
  std::string token = std::string("quorvi_") + uuid.get();
  // The token becomes an element of a D-Bus object path, which allows only letters, digits and
  // underscores; the dashes of a UUID would make the path invalid.
  for (char& c : token) {
    if (c == '-') c = '_';
  }
  // The portal derives the path from the bus name in the same way: ":1.42" loses its colon and
  // becomes "1_42". A different spelling would leave the subscription on a path that gets no
  // signal.
  std::string sender = g_dbus_connection_get_unique_name(bus) + 1;  // without ':'
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  const std::string request_path = kRequestPath + sender + "/" + token;

  // Has to precede the call below; the portal could otherwise answer before anyone listens.
  const guint subscription = wait_for_response(bus, request_path, launch->on_failure);

  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  // Taken before `launch` moves into the call, which is itself released among the arguments below.
  const std::string uri = launch->uri;
  auto call = std::make_unique<PortalCall>(PortalCall{.launch = std::move(launch),
                                                      .bus = bus,
                                                      .subscription = subscription,
                                                      .request_path = request_path});
  // The reply carries just the request's path, so the default time limit (-1) applies to that and
  // not to the user's choice. `g_variant_new` consumes the options builder.
  g_dbus_connection_call(bus, kPortalName, kPortalPath, "org.freedesktop.portal.OpenURI", "OpenURI",
                         g_variant_new("(ssa{sv})", parent.c_str(), uri.c_str(), &options),
                         G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, called_portal,
                         call.release());
}

}  // namespace

void open_uri(GtkWidget* window, const std::string& uri, OpenFailure on_failure) {
  auto launch = std::make_unique<Launch>(
      Launch{.window = GObjectPtr<GtkWidget>(GTK_WIDGET(g_object_ref(window))),
             .uri = uri,
             .on_failure = std::move(on_failure)});
  GtkApplication* application = gtk_window_get_application(GTK_WINDOW(window));
  // Null when the application has no session bus connection, which selects GIO just as a window
  // without an application does.
  GDBusConnection* bus = application != nullptr
                             ? g_application_get_dbus_connection(G_APPLICATION(application))
                             : nullptr;
  if (bus != nullptr) {
    // The portal's dialogs (a choice of application) belong to the window.
    GtkWidget* parent_window = launch->window.get();
    // std::function needs a copyable callable, which a captured unique_ptr would not give, hence
    // the shared_ptr. The callback moves the content out, so it is good for a single run.
    // `parent_window` is read first because this move takes the window out of `launch`.
    auto waiting = std::make_shared<Launch>(std::move(*launch));
    portal_parent(parent_window, [waiting, bus](const std::string& parent) {
      launch_with_portal(std::make_unique<Launch>(std::move(*waiting)), bus, parent);
    });
  } else {
    launch_with_gio(std::move(launch));
  }
}

}  // namespace quorvi::platform
