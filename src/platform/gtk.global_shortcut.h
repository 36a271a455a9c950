#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>

#include "platform/gobject_ptr.h"

namespace quorvi::platform {

// Tells the desktop portal which application this unsandboxed process is
// (org.freedesktop.host.portal.Registry). The portal fixes a connection's
// application at its first call, so this must come before any other portal
// call on `bus`. Waits at most `timeout_ms`; false where the portal or its
// registry is missing or refused.
bool register_with_portal(GDBusConnection* bus, const char* app_id, int timeout_ms);

// One shortcut the desktop triggers while another application has the
// keyboard.
struct GlobalShortcutDefinition {
  std::string id;
  std::string description;
  std::string preferred_trigger;  // the portal's syntax, e.g. "CTRL+ALT+n"
};

// Binds one shortcut through the global shortcuts portal
// (org.freedesktop.portal.GlobalShortcuts): a session, then a bind the
// desktop may answer with another trigger or with a refusal. Everything is
// asynchronous; a desktop without the portal, or one that refuses, leaves
// it doing nothing (a debug line says why). `on_activated` runs on the main
// loop for every press, with the activation token the desktop gave, if any.
// Ending it ends the session and every call still in flight.
class GlobalShortcut {
 public:
  using Activated = std::function<void(const std::string& activation_token)>;

  GlobalShortcut(GDBusConnection* bus, GlobalShortcutDefinition definition,
                 std::string parent_window, Activated on_activated);
  ~GlobalShortcut();
  GlobalShortcut(const GlobalShortcut&) = delete;
  GlobalShortcut& operator=(const GlobalShortcut&) = delete;

  // The trigger the desktop reports once bound (its own description), empty
  // until then.
  const std::string& trigger() const { return trigger_; }

  struct Callbacks;  // the GDBus handlers, in gtk.global_shortcut.cpp

 private:
  using Response = void (*)(GlobalShortcut&, guint32 code, GVariant* results);

  void create_session();
  void bind();
  void call_with_request(const char* method,
                         GVariant* (*parameters)(GlobalShortcut&, const char* token),
                         Response on_response);
  void wait_for_response(const std::string& path);
  void stop_waiting();

  GObjectPtr<GDBusConnection> bus_;
  GlobalShortcutDefinition definition_;
  std::string parent_window_;
  Activated on_activated_;
  GObjectPtr<GCancellable> cancellable_;
  std::string session_;  // the session's object path, once created
  std::string trigger_;
  std::string request_path_;  // the request being answered
  Response on_response_ = nullptr;
  guint response_subscription_ = 0;
  guint activated_subscription_ = 0;
};

}  // namespace quorvi::platform
