// Answers that break HTTP, and servers that go quiet, from a raw loopback
// responder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loopback_server.h"
#include "relay_fixture.h"

namespace quorvi::relay {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::LoopbackServer;
using testing::ReceivedRequest;
using testing::Reply;
using testing::ScopedRelay;

// Sends broken, stalled or slow raw replies to a relay and checks which failure text, if any, the
// caller gets. The fixture holds one current reply behind a mutex; a test stores it first and then
// makes a blocking request, and the server's handler returns a copy. The tests cover malformed
// syntax, the limit of 100 header fields from both sides, the limit on silence between reads, the
// timeout for a whole request, and a refused connection. This helper builds the numbered header
// lines for the field-count cases.
std::string fields(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += "X-Field-" + std::to_string(i) + ": v\r\n";
  return out;
}

struct MalformedCase {
  const char* name;
  Reply reply;
  std::string failure;  // F of "Network Error: F: F"
};

// The handler reads mutex_ and reply_ through this, so both are declared before server_: they
// exist before it can serve and are destroyed only after it is gone.
class MalformedResponseTest : public ::testing::Test {
 protected:
  // The responder sends whatever the current case says.
  MalformedResponseTest()
      : server_([this](const ReceivedRequest&) {
          const std::lock_guard lock(mutex_);
          return reply_;
        }) {}

  // The lock is released before the request goes out, because the handler needs the same mutex to
  // answer; holding it across get_text would leave both sides waiting.
  Answer answer_with(const Reply& reply, ScopedRelay& relay) {
    {
      const std::lock_guard lock(mutex_);
      reply_ = reply;
    }
    return relay.get_text(server_.origin() + "/");
  }

  std::mutex mutex_;
  Reply reply_;
  LoopbackServer server_;
};

TEST_F(MalformedResponseTest, MalformedAnswersAreInvalidResponses) {
  const std::string ok_head = "HTTP/1.1 200 OK\r\n";
  // Bytes that break the syntax are expected as InvalidResponse, while a transfer that ends early
  // or does not decode is an Io Error. The chunk case declares 5 bytes, so "hello" is taken and
  // "XX" stands where the line end belongs. The gzip case has a correct length, since "not gzip"
  // is 8 bytes, so only the decoding can fail.
  const std::vector<MalformedCase> cases = {
      {"not http at all", Reply{{"HELLO THERE\r\n\r\n"}}, "InvalidResponse: invalid status line"},
      {"status line without code", Reply{{"HTTP/1.1\r\n\r\n"}},
       "InvalidResponse: invalid status line"},
      {"letters in the code", Reply{{"HTTP/1.1 2x0 OK\r\nConnection: close\r\n\r\n"}},
       "InvalidResponse: invalid status code"},
      {"four digit code", Reply{{"HTTP/1.1 1000 OK\r\nConnection: close\r\n\r\n"}},
       "InvalidResponse: invalid status code"},
      {"101 header fields", Reply{{ok_head + fields(101) + "\r\nbody"}},
       "InvalidResponse: invalid header"},
      {"field without colon", Reply{{ok_head + "NoColonHere\r\n\r\nbody"}},
       "InvalidResponse: invalid header"},
      {"space in a field name", Reply{{ok_head + "Bad Name: x\r\n\r\nbody"}},
       "InvalidResponse: invalid header"},
      {"bad chunk size",
       Reply{{ok_head + "Transfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n"}},
       "InvalidResponse: invalid chunk size"},
      {"chunk without its line end",
       Reply{{ok_head + "Transfer-Encoding: chunked\r\n\r\n5\r\nhelloXX\r\n0\r\n\r\n"}},
       "InvalidResponse: invalid chunk"},
      {"content length not a number", Reply{{ok_head + "Content-Length: abc\r\n\r\nbody"}},
       "InvalidResponse: invalid content length"},
      {"content lengths that disagree",
       Reply{{ok_head + "Content-Length: 4\r\nContent-Length: 5\r\n\r\nbody"}},
       "InvalidResponse: invalid content length"},
      {"content length that lies", Reply{{ok_head + "Content-Length: 100\r\n\r\nonly this"}},
       "Io Error: unexpected end of file"},
      {"closed without an answer", Reply{{""}},
       "Io Error: connection closed before message completed"},
      {"corrupt gzip body",
       Reply{{ok_head + "Content-Encoding: gzip\r\nContent-Length: 8\r\n\r\nnot gzip"}},
       "Io Error: incorrect header check"},
  };
  // One relay serves the whole table, so a failed exchange must also leave it fit for the next
  // case.
  ScopedRelay relay({server_.origin()});
  for (const auto& c : cases) {
    const Answer answer = answer_with(c.reply, relay);
    EXPECT_FALSE(answer.fulfilled) << c.name;
    EXPECT_EQ(answer.value, "Network Error: " + c.failure + ": " + c.failure) << c.name;
  }
}

TEST_F(MalformedResponseTest, OneHundredHeaderFieldsAreAccepted) {
  ScopedRelay relay({server_.origin()});
  const Answer answer =
      answer_with(Reply{{"HTTP/1.1 200 OK\r\n" + fields(100) + "\r\nbody"}}, relay);
  ASSERT_TRUE(answer.fulfilled) << answer.value;
  EXPECT_EQ(answer.value["data"], "body");
  EXPECT_EQ(answer.value["headers"].size(), 100U);
}

TEST_F(MalformedResponseTest, SilentServersHitTheReadLimit) {
  RelayOptions options = testing::test_relay_options();
  options.read_timeout = 300ms;
  ScopedRelay relay({server_.origin()}, options);
  const std::string failure = "Io Error: timed out reading from the connection";
  // The final true keeps the connection open without sending more. If the server closed instead,
  // the failure would be a premature end, not a timeout. The second case delivers 10 of 20
  // declared bytes, so the limit must also apply once a body has begun.
  const std::vector<std::pair<const char*, Reply>> cases = {
      {"stall before the headers", Reply{{}, 0ms, true}},
      {"stall inside the body",
       Reply{{"HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\nten bytes."}, 0ms, true}},
  };
  for (const auto& [name, reply] : cases) {
    const Answer answer = answer_with(reply, relay);
    EXPECT_FALSE(answer.fulfilled) << name;
    EXPECT_EQ(answer.value, "Network Error: " + failure + ": " + failure) << name;
  }
}

TEST_F(MalformedResponseTest, SlowButSteadyServersAreNotCutOff) {
  RelayOptions options = testing::test_relay_options();
  // Six parts with 600 ms between them take at least 3 s, longer than this limit, yet each gap is
  // under a third of it. The test passes only if the clock restarts whenever data arrives.
  options.read_timeout = 2s;
  ScopedRelay relay({server_.origin()}, options);
  // Each part comes well inside the read limit, the whole well beyond it.
  Reply trickle{{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", "a", "b", "c", "d", "e"}, 600ms};
  const Answer answer = answer_with(trickle, relay);
  ASSERT_TRUE(answer.fulfilled) << answer.value;
  EXPECT_EQ(answer.value["data"], "abcde");
}

TEST_F(MalformedResponseTest, RequestTimeoutCoversTheWholeExchange) {
  ScopedRelay relay({server_.origin()});
  {
    const std::lock_guard lock(mutex_);
    reply_ = Reply{{"HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\nten bytes."}, 0ms, true};
  }
  // 400000000 ns is 0.4 s. The head and half of the body arrive first, so the timeout has to keep
  // running after the answer has started, and its text differs from that of the read limit.
  const Answer answer =
      relay.get_text(server_.origin() + "/", {{"timeout", {{"secs", 0}, {"nanos", 400000000}}}});
  EXPECT_EQ(answer.value,
            "Network Error: Io Error: request timed out: Io Error: request timed out");
}

TEST(ConnectionFailureTest, RefusedConnectionIsAnIoError) {
  // A port that was just free: nothing listens there.
  std::uint16_t port = 0;
  {
    // The probe exists only to be given a port; leaving the block destroys it, so the port is
    // closed again before the relay connects.
    LoopbackServer probe([](const ReceivedRequest&) { return Reply{}; });
    port = probe.port();
  }
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  ScopedRelay relay({origin});
  const Answer answer = relay.get_text(origin + "/");
  EXPECT_EQ(answer.value,
            "Network Error: Io Error: Connection refused: Io Error: Connection refused");
}

}  // namespace
}  // namespace quorvi::relay
