/*
 * Binds one desktop-wide shortcut through the portal in a chain of asynchronous steps: the version
 * query, CreateSession, then BindShortcuts, each started by the success of the one before. The
 * last two calls return only a request path; their outcome comes as a Response signal on it.
 * `request_path_` and `on_response_` describe the single request being waited for, and the signal
 * or a failed call clears them. A failing step is logged at debug level and ends the chain.
 * Callbacks run with a raw pointer to the object, so the destructor cancels calls and drops
 * subscriptions.
 */
#include "platform/gtk.global_shortcut.h"

#include <memory>
#include <utility>

namespace quorvi::platform {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kRegistryInterface = "org.freedesktop.host.portal.Registry";
constexpr const char* kShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
constexpr const char* kRequestPath = "/org/freedesktop/portal/desktop/request/";
constexpr const char* kLogDomain = "quorvi";
// Nothing waits on this: it only keeps a portal that never answers from
// holding the first request forever.
constexpr int kVersionTimeoutMs = 5000;

// Our unique bus name as a request path element: ":1.42" -> "1_42".
std::string sender_element(GDBusConnection* bus) {
  const char* unique = g_dbus_connection_get_unique_name(bus);
  // A connection without a unique name gives an empty element.
  std::string sender = unique != nullptr && unique[0] == ':' ? unique + 1 : "";
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return sender;
}

// A fresh token for each request keeps their paths apart. A UUID's hyphens are not allowed in an
// object path element, so they become underscores.
std::string new_token() {
  const GCharPtr uuid(g_uuid_string_random());
  std::string token = std::string("quorvi_") + uuid.get();
  for (char& c : token) {
    if (c == '-') c = '_';
  }
  return token;
}

// Cancelling a call does not silence it: its callback still runs, with this error, possibly after
// the object is destroyed. Callbacks therefore test this before they touch the object.
bool cancelled(const GError* error) {
  return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

// A string or object path from a portal's results: backends differ on the
// session handle's type.
std::string lookup_path(GVariant* results, const char* key) {
  // No type is asked for, so either string type is found; a missing key or any other type ends in
  // an empty string.
  const GVariantPtr value(g_variant_lookup_value(results, key, nullptr));
  if (value && (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING) ||
                g_variant_is_of_type(value.get(), G_VARIANT_TYPE_OBJECT_PATH))) {
    return g_variant_get_string(value.get(), nullptr);
  }
  return {};
}

}  // namespace

// Blocks the caller until the portal answers or `timeout_ms` passes. The null argument stands for
// an empty options dictionary.
bool register_with_portal(GDBusConnection* bus, const char* app_id, int timeout_ms) {
  GError* raw_error = nullptr;
  const GVariantPtr reply(
      g_dbus_connection_call_sync(bus, kPortalName, kPortalPath, kRegistryInterface, "Register",
                                  g_variant_new("(sa{sv})", app_id, nullptr), G_VARIANT_TYPE_UNIT,
                                  G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, &raw_error));
  const GErrorPtr error(raw_error);
  if (!reply) g_log(kLogDomain, G_LOG_LEVEL_DEBUG, "portal registry: %s", error->message);
  return static_cast<bool>(reply);
}

struct GlobalShortcut::Callbacks {
  static void on_version(GObject* source, GAsyncResult* result, gpointer data) {
    GError* raw_error = nullptr;
    const GVariantPtr reply(
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error));
    const GErrorPtr error(raw_error);
    if (cancelled(error.get())) return;  // `data` is gone
    auto& self = *static_cast<GlobalShortcut*>(data);
    // Zero stands for every way of having no version: a failed call, or a property that is not a
    // uint32.
    guint32 version = 0;
    if (reply) {
      GVariant* raw_value = nullptr;
      g_variant_get(reply.get(), "(v)", &raw_value);
      const GVariantPtr value(raw_value);
      if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32)) {
        version = g_variant_get_uint32(value.get());
      }
    }
    if (version == 0) {
      g_log(kLogDomain, G_LOG_LEVEL_DEBUG, "no global shortcuts portal: %s",
            error ? error->message : "no version");
      return;
    }
    self.create_session();
  }

  // One method call that answers through a request.
  struct Call {
    // Not owned, and dangling after a cancelled call, so it is read only once cancellation is
    // ruled out.
    GlobalShortcut* self;
    std::string request_path;  // the path its token gives
  };

  static void on_call_reply(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes back what call_with_request released, so the record is freed on every return, the
    // cancelled one included.
    const std::unique_ptr<Call> call(static_cast<Call*>(data));
    GError* raw_error = nullptr;
    const GVariantPtr reply(
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error));
    const GErrorPtr error(raw_error);
    if (cancelled(error.get())) return;  // `self` is gone
    // The Response signal can overtake this reply. By then `request_path_` is empty, or already
    // holds the path of the bind that session_created started, and differs from the one recorded
    // for this call.
    auto& self = *call->self;
    // Answered already, or another request under way.
    if (self.request_path_ != call->request_path) return;
    if (!reply) {
      g_log(kLogDomain, G_LOG_LEVEL_DEBUG, "global shortcut: %s", error->message);
      // A failed call has no request behind it, so no Response would ever end the wait.
      self.stop_waiting();
      return;
    }
    // A portal that ignores the handle token names a request of its own.
    const char* path = nullptr;
    g_variant_get(reply.get(), "(&o)", &path);
    // Moves the subscription to the path the portal really uses; `on_response_` stays as it is,
    // since the same request is still under way.
    if (self.request_path_ != path) self.wait_for_response(path);
  }

  static void on_response(GDBusConnection*, const char*, const char*, const char*, const char*,
                          GVariant* parameters, gpointer data) {
    auto& self = *static_cast<GlobalShortcut*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
    guint32 code = 2;
    GVariant* raw_results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &code, &raw_results);
    const GVariantPtr results(raw_results);
    // Copied first because stop_waiting clears it. The clearing must come before the handler runs:
    // session_created starts the bind request, whose path and handler would otherwise be wiped.
    const Response respond = self.on_response_;
    self.stop_waiting();
    if (respond != nullptr) respond(self, code, results.get());
  }

  static void on_activated(GDBusConnection*, const char*, const char*, const char*, const char*,
                           GVariant* parameters, gpointer data) {
    auto& self = *static_cast<GlobalShortcut*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
    const char* session = nullptr;
    const char* id = nullptr;
    guint64 timestamp = 0;
    GVariant* raw_options = nullptr;
    // The "&" strings point into `parameters` and are not freed; the options dictionary comes with
    // a reference of its own, which the handle releases.
    g_variant_get(parameters, "(&o&st@a{sv})", &session, &id, &timestamp, &raw_options);
    const GVariantPtr options(raw_options);
    if (self.session_ != session || self.definition_.id != id) return;
    const char* token = nullptr;
    // A missing token leaves the pointer null, and the callback then gets an empty string.
    g_variant_lookup(options.get(), "activation_token", "&s", &token);
    if (self.on_activated_) self.on_activated_(token != nullptr ? token : "");
  }

  // Returns a floating reference, which the D-Bus call consumes. One token can name both handles
  // because request and session are separate objects.
  static GVariant* session_parameters(GlobalShortcut&, const char* token) {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token));
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(token));
    return g_variant_new("(a{sv})", &options);
  }

  static void session_created(GlobalShortcut& self, guint32 code, GVariant* results) {
    std::string session = code == 0 ? lookup_path(results, "session_handle") : std::string();
    // A refused request (nonzero code) and a missing handle both arrive here as an empty string,
    // which is no object path. The check also protects later uses of `session_` as a D-Bus path,
    // in the bind arguments and in Close.
    if (!g_variant_is_object_path(session.c_str())) {
      g_log(kLogDomain, G_LOG_LEVEL_DEBUG, "global shortcut: no session (response %u)", code);
      return;
    }
    self.session_ = std::move(session);
    // Listening before the bind: a press right after it is not lost. The
    // session is the first argument, an object path, which a match rule's
    // arg0 does not compare: on_activated does.
    self.activated_subscription_ = g_dbus_connection_signal_subscribe(
        self.bus_.get(), kPortalName, kShortcutsInterface, "Activated", kPortalPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &on_activated, &self, nullptr);
    self.bind();
  }

  // Adding a builder to another value ends it, so the inner dictionary is filled before it goes
  // into the one-element list. The session must already be set: "o" requires a valid object path.
  static GVariant* bind_parameters(GlobalShortcut& self, const char* token) {
    GVariantBuilder shortcut;
    g_variant_builder_init(&shortcut, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&shortcut, "{sv}", "description",
                          g_variant_new_string(self.definition_.description.c_str()));
    g_variant_builder_add(&shortcut, "{sv}", "preferred_trigger",
                          g_variant_new_string(self.definition_.preferred_trigger.c_str()));
    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    g_variant_builder_add(&shortcuts, "(sa{sv})", self.definition_.id.c_str(), &shortcut);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token));
    return g_variant_new("(oa(sa{sv})sa{sv})", self.session_.c_str(), &shortcuts,
                         self.parent_window_.c_str(), &options);
  }

  static void bound(GlobalShortcut& self, guint32 code, GVariant* results) {
    if (code != 0) {
      g_log(kLogDomain, G_LOG_LEVEL_DEBUG, "global shortcut not bound (response %u)", code);
      return;
    }
    const GVariantPtr shortcuts(
        g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})")));
    // The shortcut may be bound without the portal listing it; `trigger_` then stays as it was.
    if (!shortcuts) return;
    GVariantIter iter;
    g_variant_iter_init(&iter, shortcuts.get());
    const char* id = nullptr;
    GVariant* raw_properties = nullptr;
    // Each round hands out a new reference to the properties, released by the handle at the end of
    // the round; `id` is only borrowed.
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &raw_properties)) {
      const GVariantPtr properties(raw_properties);
      const char* trigger = nullptr;
      if (self.definition_.id == id &&
          g_variant_lookup(properties.get(), "trigger_description", "&s", &trigger)) {
        self.trigger_ = trigger;
      }
    }
    g_log(kLogDomain, G_LOG_LEVEL_DEBUG, "global shortcut bound: %s", self.trigger_.c_str());
  }
};

// Returns before anything is bound, since the remaining steps run from the main loop. It takes its
// own reference to `bus`, so the caller may drop theirs.
GlobalShortcut::GlobalShortcut(GDBusConnection* bus, GlobalShortcutDefinition definition,
                               std::string parent_window, Activated on_activated)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
      definition_(std::move(definition)),
      parent_window_(std::move(parent_window)),
      on_activated_(std::move(on_activated)),
      cancellable_(g_cancellable_new()) {
  // The interface's version says the desktop has a backend for it: a portal
  // without one has no such property.
  g_dbus_connection_call(bus_.get(), kPortalName, kPortalPath, "org.freedesktop.DBus.Properties",
                         "Get", g_variant_new("(ss)", kShortcutsInterface, "version"),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kVersionTimeoutMs,
                         cancellable_.get(), &Callbacks::on_version, this);
}

// Pending calls are cancelled first, so that their late replies find the cancelled error rather
// than a destroyed object. Closing the session passes no callback, as nothing is left to receive
// an answer.
GlobalShortcut::~GlobalShortcut() {
  g_cancellable_cancel(cancellable_.get());
  stop_waiting();
  if (activated_subscription_ != 0) {
    g_dbus_connection_signal_unsubscribe(bus_.get(), activated_subscription_);
  }
  if (!session_.empty()) {
    g_dbus_connection_call(bus_.get(), kPortalName, session_.c_str(),
                           "org.freedesktop.portal.Session", "Close", nullptr, nullptr,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
  }
}

void GlobalShortcut::create_session() {
  call_with_request("CreateSession", &Callbacks::session_parameters, &Callbacks::session_created);
}

void GlobalShortcut::bind() {
  call_with_request("BindShortcuts", &Callbacks::bind_parameters, &Callbacks::bound);
}

// The request's path follows from its token and our bus name, so the
// subscription is in place before the answer can come.
void GlobalShortcut::call_with_request(const char* method,
                                       GVariant* (*parameters)(GlobalShortcut&, const char*),
                                       Response on_response) {
  const std::string token = new_token();
  // For bus name ":1.42" the path ends in "request/1_42/" and the token. This also sets
  // `request_path_`, which is copied into the call record below, so it must come first.
  wait_for_response(kRequestPath + sender_element(bus_.get()) + "/" + token);
  on_response_ = on_response;
  auto call = std::make_unique<Callbacks::Call>(Callbacks::Call{this, request_path_});
  // Ownership of the record passes to on_call_reply, which runs once for the call whether it
  // succeeds, fails or is cancelled.
  g_dbus_connection_call(bus_.get(), kPortalName, kPortalPath, kShortcutsInterface, method,
                         parameters(*this, token.c_str()), G_VARIANT_TYPE("(o)"),
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, cancellable_.get(),
                         &Callbacks::on_call_reply, call.release());
}

// Replaces any earlier subscription, so at most one is active. It leaves `on_response_` alone
// because on_call_reply uses it to change paths in the middle of a request.
void GlobalShortcut::wait_for_response(const std::string& path) {
  if (response_subscription_ != 0) {
    g_dbus_connection_signal_unsubscribe(bus_.get(), response_subscription_);
  }
  request_path_ = path;
  response_subscription_ = g_dbus_connection_signal_subscribe(
      bus_.get(), kPortalName, kRequestInterface, "Response", path.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, &Callbacks::on_response, this, nullptr);
}

// Harmless when nothing is pending, as in the destructor after a finished bind. The cleared path
// makes a call reply that comes later count as already answered.
void GlobalShortcut::stop_waiting() {
  if (response_subscription_ != 0) {
    g_dbus_connection_signal_unsubscribe(bus_.get(), response_subscription_);
    response_subscription_ = 0;
  }
  request_path_.clear();
  on_response_ = nullptr;
}

}  // namespace quorvi::platform
