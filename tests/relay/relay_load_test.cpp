// Many requests at once: none waits for another, none is lost, and the
// caller is never held up. Until a request goes out, nothing runs at all.
#include <gtest/gtest.h>

#include <fstream>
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

int thread_count() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  }
  return -1;
}

TEST(LoadTest, TransferThreadsStartWithTheFirstRequestThatGoesOut) {
  // A host whose page sends nothing (or only refused requests) carries no
  // transfer threads, and no libcurl or certificates with them.
  LoopbackServer server(
      [](const ReceivedRequest&) { return Reply{{http_response(200, "OK", {}, "hi")}}; });
  const int before = thread_count();
  ScopedRelay relay({server.origin()});
  EXPECT_FALSE(relay.get_text("http://127.0.0.1:1/out-of-scope").fulfilled);
  EXPECT_EQ(thread_count(), before);

  const Answer answer = relay.get_text(server.origin() + "/");
  ASSERT_TRUE(answer.fulfilled) << answer.value;
  EXPECT_EQ(answer.value["data"], "hi");
  EXPECT_GE(thread_count(), before + static_cast<int>(RelayOptions{}.workers));
}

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
