// Signal handlers held by SignalConnection: gone with the connection, and
// harmless when the object that emits goes first.

#include "platform/signal_connection.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "platform/gobject_ptr.h"

namespace quorvi::platform {
namespace {

// GLib's warnings (a handler id it does not know, an instance that is not
// one) abort the test while this lives.
class FatalWarnings {
 public:
  FatalWarnings()
      : previous_(g_log_set_always_fatal(
            static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL))) {}
  ~FatalWarnings() { g_log_set_always_fatal(previous_); }
  FatalWarnings(const FatalWarnings&) = delete;
  FatalWarnings& operator=(const FatalWarnings&) = delete;

 private:
  GLogLevelFlags previous_;
};

void count_activation(GSimpleAction*, GVariant*, gpointer data) { ++*static_cast<int*>(data); }

GObjectPtr<GSimpleAction> make_action() { return adopt(g_simple_action_new("probe", nullptr)); }

void activate(const GObjectPtr<GSimpleAction>& action) {
  g_action_activate(G_ACTION(action.get()), nullptr);
}

TEST(SignalConnection, HandlerRunsWhileConnectedAndNeverAfter) {
  const auto action = make_action();
  int calls = 0;
  {
    const SignalConnection connection(action.get(), "activate", G_CALLBACK(count_activation),
                                      &calls);
    activate(action);
    EXPECT_EQ(calls, 1);
  }
  activate(action);
  EXPECT_EQ(calls, 1);
}

TEST(SignalConnection, MovesKeepOneHandlerAndDisconnectOnce) {
  const FatalWarnings fatal;
  const auto action = make_action();
  int calls = 0;
  std::vector<SignalConnection> connections;
  // Growing the vector moves the first connection more than once.
  for (int i = 0; i < 8; ++i) {
    connections.emplace_back(action.get(), "activate", G_CALLBACK(count_activation), &calls);
  }
  activate(action);
  EXPECT_EQ(calls, 8);

  SignalConnection moved = std::move(connections.front());
  connections.front().disconnect();  // the moved-from one holds nothing
  activate(action);
  EXPECT_EQ(calls, 16);

  moved = SignalConnection();  // assigning over a connection ends it
  activate(action);
  EXPECT_EQ(calls, 23);
  connections.clear();
  activate(action);
  EXPECT_EQ(calls, 23);
}

TEST(SignalConnection, ObjectMayGoFirst) {
  const FatalWarnings fatal;
  int calls = 0;
  auto action = make_action();
  SignalConnection connection(action.get(), "activate", G_CALLBACK(count_activation), &calls);
  action.reset();  // finalised: the connection must not touch it
  connection.disconnect();
  EXPECT_EQ(calls, 0);
}

TEST(SignalConnection, AHandlerDisconnectedByHandStaysSoAndIsNotDisconnectedTwice) {
  const FatalWarnings fatal;
  const auto action = make_action();
  int calls = 0;
  SignalConnection connection(action.get(), "activate", G_CALLBACK(count_activation), &calls);
  g_signal_handlers_disconnect_by_data(action.get(), &calls);
  activate(action);
  connection.disconnect();  // no second disconnect: GLib would warn
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace quorvi::platform
