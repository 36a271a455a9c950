/*
 * Feeds call records as text to a Bridge and checks where they end up: the command handler, the
 * service dispatch, a reply to the posting document or a console script. The fixture's two
 * handlers store the Resolver they are given instead of settling it, so routing can be checked
 * apart from answering; a test that needs replies settles the stored resolvers itself and decodes
 * the reply text into callback id and value. The last two tests build their own Bridge, because
 * they need handlers that throw or a bridge that is destroyed early.
 */
#include <gtest/gtest.h>

#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bridge/bridge.h"
#include "reply_decoder.h"

namespace quorvi::bridge {
namespace {

using nlohmann::json;

// The name arrives as a view and the payload as a reference, so the recorder takes copies that a
// test can read after receive has returned.
struct Call {
  std::string name;  // command name, or service group
  json payload;      // argument object, or `message`
};

// A bridge whose command handler and service dispatch only record what they
// were given and keep the resolvers for the test to settle.
class BridgeRouting : public ::testing::Test {
 protected:
  // The lambdas capture this, and the vectors they fill are declared after bridge, so they are
  // constructed later and destroyed earlier. The handlers must therefore run only between the
  // fixture's construction and destruction.
  Bridge bridge{[this](std::string_view name, const json& args, Resolver resolver) {
                  commands.push_back({std::string(name), args});
                  resolvers.push_back(std::move(resolver));
                },
                [this](std::string_view group, const json& message, Resolver resolver) {
                  services.push_back({std::string(group), message});
                  resolvers.push_back(std::move(resolver));
                },
                [this](std::string script) { scripts.push_back(std::move(script)); }};

  // The reply sink is handed over with the record and writes into the fixture, so a stored
  // resolver can be settled later in the same test and still land in replies.
  void receive(std::string_view record) {
    bridge.receive(record, [this](std::string text) { replies.push_back(std::move(text)); });
  }

  std::vector<Call> commands;
  std::vector<Call> services;
  // Shared by both routes, so an index here counts arrivals across commands and services.
  std::vector<Resolver> resolvers;
  std::vector<std::string> replies;  // to the posting document
  std::vector<std::string> scripts;  // to the console
};

// The records carry usable callback ids, yet none of the four outputs may see anything, with or
// without a url.
TEST_F(BridgeRouting, PageLoadNoticeIsNeverAnswered) {
  for (const char* record : {
           R"({"cmd":"__initialized","callback":1,"error":2,"url":"quorvi://localhost/"})",
           R"({"cmd":"__initialized","callback":1,"error":2})",
           // The notice is checked before the service group.
           R"({"cmd":"__initialized","callback":1,"error":2,"__hostModule":"Http","message":{}})",
       }) {
    receive(record);
  }
  EXPECT_TRUE(commands.empty());
  EXPECT_TRUE(services.empty());
  EXPECT_TRUE(replies.empty());
  EXPECT_TRUE(scripts.empty());
}

// Once __hostModule is present the command name has no say: neither the plugin: prefix nor the
// name log changes the route. The service receives the content of message alone, so the stray msg
// of the second record does not reach it.
TEST_F(BridgeRouting, HostModuleGoesToItsServiceGroupWhateverTheCommand) {
  receive(
      R"({"cmd":"plugin:http|fetch","callback":1,"error":2,"__hostModule":"Http","message":{"cmd":"fetch","id":9}})");
  receive(R"({"cmd":"log","callback":3,"error":4,"__hostModule":"Other","msg":"x"})");
  EXPECT_TRUE(commands.empty());
  EXPECT_TRUE(replies.empty());
  ASSERT_EQ(services.size(), 2U);
  EXPECT_EQ(services[0].name, "Http");
  EXPECT_EQ(services[0].payload, json::parse(R"({"cmd":"fetch","id":9})"));
  EXPECT_EQ(services[1].name, "Other");
  EXPECT_TRUE(services[1].payload.is_null());  // no `message`: the group decides
}

TEST_F(BridgeRouting, PluginCommandsAreRejectedByName) {
  struct Row {
    const char* cmd;
    const char* rejection;
  };
  // The expected name is the text before the first | with each plugin: in it taken out:
  // plugin:a:plugin:b|c|d is cut to plugin:a:plugin:b, which leaves a:b. An empty name leaves two
  // spaces in the sentence.
  for (const auto& row : {
           Row{"plugin:fs", "plugin fs not found"},
           Row{"plugin:fs|read_file", "plugin fs not found"},
           Row{"plugin:plugin:fs", "plugin fs not found"},
           Row{"plugin:a:plugin:b|c|d", "plugin a:b not found"},
           Row{"plugin:x|plugin:y", "plugin x not found"},
           Row{"plugin:", "plugin  not found"},
           Row{"plugin:|fs", "plugin  not found"},
       }) {
    SCOPED_TRACE(row.cmd);
    // Cleared per row so that the size check below counts the replies of this row alone.
    replies.clear();
    receive(json{{"cmd", row.cmd}, {"callback", 11}, {"error", 12}}.dump());
    ASSERT_EQ(replies.size(), 1U);
    const auto reply = testing::decode_reply(replies[0]);
    ASSERT_TRUE(reply.has_value()) << replies[0];
    // 12 is the error id of the record, which shows that the call was rejected and not fulfilled.
    EXPECT_EQ(reply->callback, 12U);
    EXPECT_EQ(reply->value, row.rejection);
  }
  EXPECT_TRUE(commands.empty());
}

// Near misses of the special names: matching is case-sensitive, the plugin: prefix counts only at
// the start, and a trailing space makes __initialized an ordinary command. The handler gets the
// arguments without cmd, callback and error.
TEST_F(BridgeRouting, EverythingElseGoesToTheCommandHandler) {
  for (const char* cmd : {"log", "Log", "", "xplugin:y", "Plugin:fs", "__initialized "}) {
    receive(json{{"cmd", cmd}, {"callback", 1}, {"error", 2}, {"msg", "m"}}.dump());
  }
  ASSERT_EQ(commands.size(), 6U);
  EXPECT_EQ(commands[1].name, "Log");
  EXPECT_EQ(commands[3].name, "xplugin:y");
  for (const auto& call : commands) EXPECT_EQ(call.payload, json::parse(R"({"msg":"m"})"));
  EXPECT_TRUE(replies.empty());  // the handler answers, not the bridge
}

TEST_F(BridgeRouting, AnswersGoToTheMatchingCallback) {
  receive(R"({"cmd":"a","callback":100,"error":200})");
  receive(R"({"cmd":"b","callback":101,"error":201})");
  receive(R"({"cmd":"c","callback":102,"error":202,"__hostModule":"Http"})");
  // Resolvers are stored in order of arrival, so index 2 is the service call although it never
  // entered commands.
  ASSERT_EQ(resolvers.size(), 3U);
  resolvers[0].respond(json{{"ok", true}});
  resolvers[1].reject(json("no"));
  resolvers[2].fail("broken: cause");
  resolvers[2].respond(nullptr);  // a second answer is dropped

  ASSERT_EQ(replies.size(), 3U);
  const auto first = testing::decode_reply(replies[0]);
  const auto second = testing::decode_reply(replies[1]);
  const auto third = testing::decode_reply(replies[2]);
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first->callback, 100U);
  EXPECT_EQ(first->value, json({{"ok", true}}));
  EXPECT_EQ(second->callback, 201U);
  EXPECT_EQ(second->value, "no");
  EXPECT_EQ(third->callback, 202U);
  EXPECT_EQ(third->value, "broken: cause");
}

// Even a record whose two ids are intact, such as the one with cmd 7, gets no reply; the fault is
// reported through the script sink instead. The last record is a valid call wrapped in an array,
// which is refused as well.
TEST_F(BridgeRouting, BrokenRecordsOnlyReachTheConsole) {
  for (const char* record : {
           "not json",
           R"({"cmd":"log","callback":1,"error":2)",
           R"({"cmd":"log","error":2,"msg":"x"})",
           R"({"cmd":7,"callback":1,"error":2})",
           R"({"cmd":"log","callback":-3,"error":2})",
           R"([{"cmd":"log","callback":1,"error":2}])",
       }) {
    SCOPED_TRACE(record);
    scripts.clear();
    receive(record);
    ASSERT_EQ(scripts.size(), 1U);
    const auto message = testing::decode_console_error(scripts[0]);
    ASSERT_TRUE(message.has_value()) << scripts[0];
    EXPECT_TRUE(message->starts_with("JSON error: ")) << *message;
    // Requires some text after the prefix, so a bare "JSON error: " would fail.
    EXPECT_GT(message->size(), std::string_view("JSON error: ").size());
  }
  EXPECT_TRUE(commands.empty());
  EXPECT_TRUE(services.empty());
  EXPECT_TRUE(replies.empty());
}

// A handler that throws costs only its own call: it is rejected, unless it
// was answered before the throw, and the next record is handled as usual.
TEST(BridgeFaults, AThrowingHandlerRejectsItsCallAndTheBridgeGoesOn) {
  Bridge bridge(
      [](std::string_view name, const json&, Resolver resolver) {
        // This answer settles the call before the throw below, so the rejection that follows must
        // not produce a second reply; the size check in the loop would catch one.
        if (name == "answer-then-throw") resolver.respond("answered");
        if (name != "fine") throw std::runtime_error("handler broke");
        resolver.respond("ok");
      },
      [](auto, const auto&, Resolver) { throw std::bad_alloc(); }, [](std::string) {});

  struct Case {
    const char* record;
    std::uint32_t callback;
    json value;
  };
  // The expected id is the error id when the throw came first (2 and 6) and the callback id when
  // an answer did (3 and 7). The rejection text is "internal error: " followed by what() of the
  // exception, for a throwing service as for a throwing command.
  const std::vector<Case> cases = {
      {R"({"cmd":"throw","callback":1,"error":2})", 2, "internal error: handler broke"},
      {R"({"cmd":"answer-then-throw","callback":3,"error":4})", 3, "answered"},
      {R"({"cmd":"x","callback":5,"error":6,"__hostModule":"http","message":{}})", 6,
       "internal error: std::bad_alloc"},
      {R"({"cmd":"fine","callback":7,"error":8})", 7, "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    // Replies start fresh for each case while the bridge is shared, so the last row shows that it
    // still works after three throws.
    std::vector<std::string> replies;
    bridge.receive(c.record, [&](std::string text) { replies.push_back(std::move(text)); });
    ASSERT_EQ(replies.size(), 1U);
    const auto reply = testing::decode_reply(replies[0]);
    ASSERT_TRUE(reply.has_value()) << replies[0];
    EXPECT_EQ(reply->callback, c.callback);
    EXPECT_EQ(reply->value, c.value);
  }
}

// Service work finishes on worker threads, possibly after the bridge is gone.
TEST(BridgeResolvers, SettleFromAnotherThreadAfterTheBridgeIsGone) {
  // Declared outside the inner block because the reply sink refers to it and is used after the
  // bridge has been destroyed.
  std::vector<std::string> replies;
  // Empty until the service lambda runs; the assertion after the block checks that it did before
  // the value is moved out.
  std::optional<Resolver> kept;
  {
    Bridge bridge([](auto, const auto&, Resolver) {},
                  [&](auto, const auto&, Resolver resolver) { kept.emplace(std::move(resolver)); },
                  [](std::string) {});
    bridge.receive(R"({"cmd":"x","callback":5,"error":6,"__hostModule":"Http","message":{}})",
                   [&](std::string text) { replies.push_back(std::move(text)); });
  }
  ASSERT_TRUE(kept.has_value());
  // The resolver moves into the closure, so the worker owns it; mutable lets the body call respond
  // on a non-const object.
  std::thread worker([resolver = std::move(*kept)]() mutable { resolver.respond("done"); });
  // Joining first orders the worker's push_back before the reads below; without it both threads
  // would touch replies at once.
  worker.join();
  ASSERT_EQ(replies.size(), 1U);
  const auto reply = testing::decode_reply(replies[0]);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->callback, 5U);
  EXPECT_EQ(reply->value, "done");
}

}  // namespace
}  // namespace quorvi::bridge
