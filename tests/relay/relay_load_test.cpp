// Many requests at once: none waits for another, none is lost, and the
// caller is never held up.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "loopback_server.h"
#include "relay_fixture.h"

namespace quorvi::relay {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::http_response;
using testing::LoopbackServer;
using testing::ReceivedRequest;
using testing::Reply;
using testing::ScopedRelay;
using testing::TestPki;
using testing::TlsFiles;

constexpr int kInFlight = 100;

TEST(LoadTest, HundredSlowRequestsAreInFlightAtOnceAndAllAnswered) {
  // The server answers nobody until it has received every request, so all
  // of them are in flight at once; a relay that queued requests behind each
  // other would leave them all unanswered until the server gives up.
  LoopbackServer* self = nullptr;
  LoopbackServer server(
      [&self](const ReceivedRequest& request) {
        const bool all_arrived = self->wait_for_requests(kInFlight, 30s);
        return Reply{{http_response(
            200, "OK", {}, all_arrived ? "answer for " + request.target : "gave up waiting")}};
      },
      TlsFiles{TestPki::get().certificate("server"), TestPki::get().key("server")});
  self = &server;
  ScopedRelay relay({server.origin()});

  std::vector<std::future<Answer>> answers;
  for (int i = 0; i < kInFlight; ++i) {
    answers.push_back(testing::start_call(
        relay.relay(), relay.message({{"method", "GET"},
                                      {"url", server.origin() + "/slow/" + std::to_string(i)},
                                      {"responseType", 2}})));
  }
  // Every dispatch has returned, and nothing can have been answered yet.
  for (auto& answer : answers) EXPECT_NE(answer.wait_for(0s), std::future_status::ready);
  // Other calls are still answered while the requests wait.
  EXPECT_TRUE(testing::call(relay.relay(), {{"cmd", "createClient"}}).fulfilled);

  for (int i = 0; i < kInFlight; ++i) {
    const Answer answer = testing::await_answer(answers[static_cast<std::size_t>(i)]);
    ASSERT_TRUE(answer.fulfilled) << i << ": " << answer.value;
    EXPECT_EQ(answer.value["data"], "answer for /slow/" + std::to_string(i));
  }
}

TEST(LoadTest, UnfinishedRequestsAreAnsweredWhenTheRelayStops) {
  LoopbackServer server([](const ReceivedRequest&) { return Reply{{}, 0ms, true}; });
  std::vector<std::future<Answer>> answers;
  {
    ScopedRelay relay({server.origin()});
    for (int i = 0; i < 3; ++i) {
      answers.push_back(testing::start_call(
          relay.relay(), relay.message({{"method", "GET"}, {"url", server.origin() + "/"}})));
    }
    ASSERT_TRUE(server.wait_for_open_connections(3, 30s));
  }
  for (auto& future : answers) {
    const Answer answer = testing::await_answer(future);
    EXPECT_FALSE(answer.fulfilled);
    EXPECT_EQ(answer.value,
              "Network Error: Io Error: operation canceled: Io Error: operation canceled");
  }
}

}  // namespace
}  // namespace quorvi::relay
