// The capture shortcut's conversation with the global shortcuts portal, on a
// private bus with a portal played in this process: the ways real portals
// answer a request (their own request path, the Response before the method's
// return), presses that are not ours, and an end in mid-conversation.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gobject_ptr.h"
#include "platform/gtk.global_shortcut.h"

namespace quorvi::platform {
namespace {

// The portal's object path, and also the prefix of the request and session paths built below.
constexpr const char* kPath = "/org/freedesktop/portal/desktop";

// The order matters: interfaces[0] is registered at kPath by SetUp, interfaces[1] at each
// session's path by on_call. The Response and Activated signals need no entry, since they are
// emitted by explicit name.
constexpr const char* kIntrospection = R"(<node>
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
  </interface>
  <interface name='org.freedesktop.portal.Session'>
    <method name='Close'/>
  </interface>
</node>)";

// How the played portal answers a request.
struct Manner {
  const char* name;
  bool own_request_path;  // ignores the handle token
  bool response_first;    // the Response goes out before the method returns
  guint32 bind_response;  // 0 bound, 1 refused
};

// What the played portal remembers between calls. The handlers write it and the tests read it, all
// on the thread that runs the main loop, so there is no lock.
struct Portal {
  Manner manner{};
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* info = nullptr;
  std::string session;
  std::string sender;
  // Method names in order of arrival, with those on a session prefixed "Session.".
  std::vector<std::string> calls;
  // Numbers only the request paths the portal makes up itself.
  int requests = 0;
  // Registration id of the latest session object, 0 for none. The tests unregister it, not the
  // handlers.
  guint session_object = 0;
};

// Turns a unique bus name into a path element: ":1.42" becomes "1_42". The name must not be empty,
// or substr throws.
std::string element(const std::string& sender) {
  std::string name = sender.substr(1);
  for (char& c : name) {
    if (c == '.') c = '_';
  }
  return name;
}

// Answers one request in two parts, the method's return with the request path and the Response
// signal on that path, in the order the manner asks for. It takes over the floating reference of
// results.
void answer(Portal& portal, GDBusMethodInvocation* invocation, GVariant* options, guint32 response,
            GVariant* results) {
  const char* token = nullptr;
  g_variant_lookup(options, "handle_token", "&s", &token);
  // For sender ":1.5" and token "t1" the path ends in "/request/1_5/t1". With own_request_path
  // set, or without a token, it ends in "/request/1_5/portal1", then "portal2" and so on.
  const std::string path = std::string(kPath) + "/request/" + element(portal.sender) + "/" +
                           (portal.manner.own_request_path || token == nullptr
                                ? "portal" + std::to_string(++portal.requests)
                                : std::string(token));
  // Sinking the floating reference keeps the signal alive past this function for the delayed case.
  // emit drops that reference, so it must run exactly once on each path.
  GVariant* signal = g_variant_ref_sink(g_variant_new("(u@a{sv})", response, results));
  auto emit = [&portal, path, signal] {
    g_dbus_connection_emit_signal(portal.bus, portal.sender.c_str(), path.c_str(),
                                  "org.freedesktop.portal.Request", "Response", signal, nullptr);
    g_variant_unref(signal);
  };
  if (portal.manner.response_first) emit();
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
  if (portal.manner.response_first) return;
  // Here the caller can work out the path from its own token and subscribe beforehand, so the
  // Response may follow the return at once.
  if (!portal.manner.own_request_path) {
    emit();
    return;
  }
  // A path the caller learns from the return only: the answer comes later,
  // as a dialog's would.
  using Emit = std::function<void()>;
  // The 50 ms leave time for the caller to read the path from the return and subscribe. A Response
  // sent before that could be missed.
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 50,
      [](gpointer data) {
        (*static_cast<Emit*>(data))();
        return G_SOURCE_REMOVE;
      },
      std::make_unique<Emit>(emit).release(),
      [](gpointer data) { std::unique_ptr<Emit>(static_cast<Emit*>(data)); });
}

void on_session_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                     const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                     gpointer data) {
  auto& portal = *static_cast<Portal*>(data);
  portal.calls.push_back(std::string("Session.") + method);
  // A null value sends an empty reply, which matches Close having no out arguments.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

const GDBusInterfaceVTable kSessionVTable{on_session_call, nullptr, nullptr, {}};

// Plays both portal methods. Whatever is not CreateSession is taken as BindShortcuts, the only
// other method the interface declares.
void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto& portal = *static_cast<Portal*>(data);
  portal.calls.push_back(method);
  // Stored before answer runs, which builds the request path and addresses the signal from it.
  portal.sender = sender;
  GVariantBuilder results;
  g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
  if (std::string(method) == "CreateSession") {
    GVariantPtr options(g_variant_get_child_value(parameters, 0));
    portal.session = std::string(kPath) + "/session/" + element(sender) + "/s";
    // Registered before the handle is sent, so the caller can close the session as soon as it
    // knows the path. The path depends only on the sender, so a later session from the same
    // connection needs this object unregistered first.
    portal.session_object = g_dbus_connection_register_object(
        portal.bus, portal.session.c_str(), portal.info->interfaces[1], &kSessionVTable, &portal,
        nullptr, nullptr);
    // Sent as a string and not as an object path. A lookup asking for type "o" would not find it.
    g_variant_builder_add(&results, "{sv}", "session_handle",
                          g_variant_new_string(portal.session.c_str()));
    answer(portal, invocation, options.get(), 0, g_variant_builder_end(&results));
    return;
  }
  // Options come last here, after the session handle, the shortcuts and the parent window.
  GVariantPtr options(g_variant_get_child_value(parameters, 3));
  GVariantBuilder bound;
  g_variant_builder_init(&bound, G_VARIANT_TYPE("a(sa{sv})"));
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&properties, "{sv}", "trigger_description",
                        g_variant_new_string("Ctrl+Alt+N"));
  g_variant_builder_add(&bound, "(sa{sv})", "capture", &properties);
  g_variant_builder_add(&results, "{sv}", "shortcuts", g_variant_builder_end(&bound));
  // A refusal carries the same shortcuts as a success, so only the response code tells the caller
  // that nothing was bound.
  answer(portal, invocation, options.get(), portal.manner.bind_response,
         g_variant_builder_end(&results));
}

// Doesn't look at the property's name, because version is the only one declared.
GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GError**, gpointer) {
  return g_variant_new_uint32(2);
}

const GDBusInterfaceVTable kVTable{on_call, on_get_property, nullptr, {}};

// Opens a separate connection each time, unlike the shared one from g_bus_get, so portal and
// application have different unique names and really talk over the bus. Null on failure.
GObjectPtr<GDBusConnection> connect(const char* address) {
  return adopt(g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr));
}

// Runs the main loop until `done` holds, or for `limit`.
bool spin_until(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Doesn't block, so done and the deadline are checked even when no event arrives. The short
    // sleep keeps the loop from using a full core.
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

// Runs a private bus with the portal on one connection and the application on another. Both are
// served by the default main context, so neither side's handlers run until a test spins the loop.
class GlobalShortcutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dbus_ = adopt(g_test_dbus_new(G_TEST_DBUS_NONE));
    g_test_dbus_up(dbus_.get());
    portal_bus_ = connect(g_test_dbus_get_bus_address(dbus_.get()));
    app_bus_ = connect(g_test_dbus_get_bus_address(dbus_.get()));
    ASSERT_TRUE(portal_bus_ && app_bus_);
    portal_.bus = portal_bus_.get();
    portal_.info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    g_dbus_connection_register_object(portal_bus_.get(), kPath, portal_.info->interfaces[0],
                                      &kVTable, &portal_, nullptr, nullptr);
    GError* raw = nullptr;
    // Asks the bus directly and waits for the reply, so the name request is answered before any
    // test starts. The object is already registered by then.
    GVariantPtr owned(g_dbus_connection_call_sync(
        portal_bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 0u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw));
    ASSERT_TRUE(owned) << raw->message;
  }
  // Connections go before the bus they use. The node info is a plain pointer in Portal, so it has
  // to be released by hand.
  void TearDown() override {
    app_bus_.reset();
    portal_bus_.reset();
    g_test_dbus_down(dbus_.get());
    g_dbus_node_info_unref(portal_.info);
  }

  // The callback keeps the pointer, so the counter must outlive the shortcut. The tests declare it
  // first for that reason.
  std::unique_ptr<GlobalShortcut> start(int* presses) {
    return std::make_unique<GlobalShortcut>(
        app_bus_.get(),
        GlobalShortcutDefinition{
            .id = "capture", .description = "记录想法", .preferred_trigger = "CTRL+ALT+n"},
        "x11:1", [presses](const std::string&) { ++*presses; });
  }

  // Sends Activated to the latest caller only, so some method call must have arrived before.
  // Session and id are free to choose, which lets a test send presses that should be ignored.
  void press(const std::string& session, const char* id) {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_dbus_connection_emit_signal(
        portal_bus_.get(), portal_.sender.c_str(), kPath, "org.freedesktop.portal.GlobalShortcuts",
        "Activated", g_variant_new("(osta{sv})", session.c_str(), id, guint64{0}, &options),
        nullptr);
  }

  GObjectPtr<GTestDBus> dbus_;
  GObjectPtr<GDBusConnection> portal_bus_;
  GObjectPtr<GDBusConnection> app_bus_;
  Portal portal_;
};

TEST_F(GlobalShortcutTest, BindsWhicheverWayThePortalAnswersItsRequests) {
  for (const Manner manner :
       {Manner{"tokens honoured", false, false, 0}, Manner{"its own request paths", true, false, 0},
        Manner{"response before return", false, true, 0}}) {
    portal_.manner = manner;
    portal_.calls.clear();
    int presses = 0;
    auto shortcut = start(&presses);
    // A trigger appears only once the bind's Response has been handled, so this waits for the
    // whole exchange.
    ASSERT_TRUE(spin_until([&] { return !shortcut->trigger().empty(); })) << manner.name;
    EXPECT_EQ(shortcut->trigger(), "Ctrl+Alt+N") << manner.name;
    EXPECT_EQ(portal_.calls, (std::vector<std::string>{"CreateSession", "BindShortcuts"}))
        << manner.name;

    // Only our id in our session counts.
    press(portal_.session, "something-else");
    press(portal_.session + "x", "capture");
    // The matching press goes last. Signals from one connection arrive in order, so once it is
    // counted the two foreign ones have been delivered too.
    press(portal_.session, "capture");
    ASSERT_TRUE(spin_until([&] { return presses > 0; })) << manner.name;
    // The condition never holds, so this simply runs the loop for 50 ms and gives a wrong extra
    // press time to show.
    spin_until([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(presses, 1) << manner.name;

    // Its end closes the session.
    shortcut.reset();
    EXPECT_TRUE(spin_until([&] { return portal_.calls.back() == "Session.Close"; })) << manner.name;
    // Frees the session path, which the next round will register again.
    g_dbus_connection_unregister_object(portal_bus_.get(), portal_.session_object);
  }
}

TEST_F(GlobalShortcutTest, ARefusedBindLeavesNoTriggerAndEndsQuietly) {
  portal_.manner = {"refused", false, false, 1};
  int presses = 0;
  auto shortcut = start(&presses);
  ASSERT_TRUE(spin_until([&] { return portal_.calls.size() == 2; }));
  // The trigger is empty before the refusal as well, so the check below means something only after
  // the Response has had time to arrive.
  spin_until([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(shortcut->trigger(), "");
}

// Ended while its first calls are on the wire: nothing runs on it afterwards.
TEST_F(GlobalShortcutTest, EndsInMidConversation) {
  portal_.manner = {"tokens honoured", false, false, 0};
  // Step 0 ends the shortcut before the loop has turned at all, step 1 once the portal has
  // received CreateSession, and step 2 once it has received BindShortcuts.
  for (int step = 0; step < 3; ++step) {
    portal_.calls.clear();
    int presses = 0;
    auto shortcut = start(&presses);
    spin_until([&] { return portal_.calls.size() >= static_cast<size_t>(step); });
    shortcut.reset();
    // Replies still under way arrive during this wait. A callback left connected would now run on
    // a destroyed object.
    spin_until([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(presses, 0);
    // Nothing to remove if no CreateSession arrived. The id is zeroed afterwards so that a later
    // step can't unregister it twice.
    if (portal_.session_object != 0) {
      g_dbus_connection_unregister_object(portal_bus_.get(), portal_.session_object);
      portal_.session_object = 0;
    }
  }
}

// No portal on the bus: the registration says so.
TEST(GlobalShortcutWithoutPortal, RegistrationFailsQuickly) {
  const GObjectPtr<GTestDBus> dbus(g_test_dbus_new(G_TEST_DBUS_NONE));
  g_test_dbus_up(dbus.get());
  {
    // The inner block drops the connection before the bus is taken down.
    const GObjectPtr<GDBusConnection> bus = connect(g_test_dbus_get_bus_address(dbus.get()));
    EXPECT_FALSE(register_with_portal(bus.get(), "com.plumtic.note", 250));
  }
  g_test_dbus_down(dbus.get());
}

}  // namespace
}  // namespace quorvi::platform
