// Answers meant to take the host down: each must end as a rejection of its
// own call, with the relay still serving other requests and its memory
// bounded by the body limit.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "loopback_server.h"
#include "relay_fixture.h"

namespace quorvi::relay {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::Answer;
using testing::http_response;
using testing::LoopbackServer;
using testing::ReceivedRequest;
using testing::Reply;
using testing::ScopedRelay;

// Runs a relay against a loopback server that answers badly and compares the exact rejection text,
// while a second, well-behaved server shows that other requests still get through. The main test
// walks a table of replies, publishes one at a time through a pointer shared with the server's
// handler under a mutex, and starts the bad call before the good one so that they overlap. A
// sampling thread records peak resident memory over the whole table. Two smaller tests check the
// body limit to the byte and a lone transfer thread that has to outlive throwing resolvers.
constexpr std::size_t kMiB = 1024 * 1024;
// AddressSanitizer keeps freed blocks in quarantine (256 MB by default)
// before it reuses them, so resident memory includes bodies long gone.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kAllocatorSlack = 512 * kMiB;
#else
constexpr std::size_t kAllocatorSlack = 0;
#endif

// A rejection carries its failure twice, so network_error("x") yields "Network Error: x: x".
std::string network_error(const std::string& failure) {
  return "Network Error: " + failure + ": " + failure;
}

// `total` zero bytes compressed as one gzip (or raw deflate) stream, fed in
// pieces so the zeros never exist in memory at once.
std::string compressed_zeros(std::size_t total, int window_bits) {
  z_stream stream{};
  // The value of window_bits picks the wrapper: MAX_WBITS + 16 writes a gzip header and trailer,
  // while -MAX_WBITS writes bare deflate data with neither.
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, window_bits, 9, Z_DEFAULT_STRATEGY);
  const std::string zeros(kMiB, '\0');
  std::string out;
  std::string buffer(64 * 1024, '\0');
  // The bound is <= so that a total that is a multiple of 1 MiB still gets a finishing round: for
  // 256 MiB, 256 full rounds pass, then fed == total, and the last round feeds 0 bytes with
  // Z_FINISH. For 1000 bytes the first round is already the last.
  for (std::size_t fed = 0; fed <= total; fed += zeros.size()) {
    const bool last = fed + zeros.size() > total;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    stream.avail_in = last ? static_cast<uInt>(total - fed) : static_cast<uInt>(zeros.size());
    // A full output buffer may mean deflate has more to give, so it is called again until it
    // leaves room; stopping earlier would lose compressed bytes.
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
      stream.avail_out = static_cast<uInt>(buffer.size());
      deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
      out.append(buffer.data(), buffer.size() - stream.avail_out);
    } while (stream.avail_out == 0);
    if (last) break;
  }
  deflateEnd(&stream);
  return out;
}

// Each field passed in must bring its own line end, as the final CRLF here is the blank line that
// closes the head. head("") declares no length, so the body runs until the connection closes.
std::string head(const std::string& fields) { return "HTTP/1.1 200 OK\r\n" + fields + "\r\n"; }

// Resident memory of this process, sampled until stopped; the peak seen.
class MemoryWatch {
 public:
  MemoryWatch() : thread_([this] { watch(); }) {}
  // Joins the sampler even when a failed ASSERT leaves the test early; destroying a joinable
  // std::thread would end the process. After an explicit stop() there is nothing left to join.
  ~MemoryWatch() { stop(); }
  std::size_t stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    return peak_;
  }
  // The kernel reports kB, so "VmRSS: 2048 kB" parses to 2048 and returns 2097152. Without such a
  // line the result is 0.
  static std::size_t resident_bytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6)) * 1024;
    }
    return 0;
  }

 private:
  // Only this thread writes peak_, so the separate load and store lose no update. Spikes shorter
  // than the 2 ms pause can go unseen.
  void watch() {
    while (!stopping_) {
      peak_ = std::max(peak_.load(), resident_bytes());
      std::this_thread::sleep_for(2ms);
    }
  }
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> peak_{0};
  // Must stay the last member: the thread starts during construction and uses both atomics at
  // once, so they have to be initialised first.
  std::thread thread_;
};

struct HostileCase {
  const char* name;
  Reply reply;
  int response_type;
  std::string rejection;
};

TEST(HostileAnswers, EachIsRejectedWhileTheHostServesOthersInBoundedMemory) {
  const RelayOptions defaults;
  const std::string body_too_large =
      network_error("InvalidResponse: response body too large (over " +
                    std::to_string(defaults.max_body_bytes) + " bytes)");
  const std::string headers_too_large =
      network_error("InvalidResponse: response headers too large (over " +
                    std::to_string(defaults.max_header_bytes) + " bytes)");

  const std::string gzip_bomb = compressed_zeros(1024 * kMiB, MAX_WBITS + 16);
  const std::string deflate_bomb = compressed_zeros(256 * kMiB, -MAX_WBITS);
  // The compressed bytes stay far under the body limit, so only counting the inflated size can
  // produce the expected rejection.
  ASSERT_LT(gzip_bomb.size(), 2 * kMiB);
  std::string many_lines;
  // Many fields, but small ones: the 101st ends after about 1.4 kB, so the expected error is the
  // one for too many fields, not for too many bytes.
  for (int i = 0; i < 100000; ++i) many_lines += "X-Line-" + std::to_string(i) + ": v\r\n";
  std::string wide_fields;
  // Twenty fields are within the accepted count, so their 80 kB in total must trip the byte limit
  // instead.
  for (int i = 0; i < 20; ++i)
    wide_fields += "X-Wide-" + std::to_string(i) + ": " + std::string(4000, 'w') + "\r\n";
  // 256 KiB is 0x40000, the size written before each piece in the endless chunked case, so the two
  // must change together. The replies capture this string by reference, so it must outlive the
  // servers.
  const std::string endless_piece(256 * 1024, 'x');

  std::vector<HostileCase> cases;
  cases.push_back({"a number beyond the double range",
                   Reply{{http_response(200, "OK", {}, "1e400")}}, 1,
                   network_error("Json Error: number overflow parsing '1e400'")});
  // 128 levels are allowed, so the 129th bracket, at column 129, is the one refused.
  cases.push_back({"200,000 nested arrays",
                   Reply{{http_response(200, "OK", {}, std::string(200000, '['))}}, 1,
                   network_error("Json Error: parse error at line 1, column 129: nesting deeper "
                                 "than 128 levels")});
  {
    std::string objects;
    // Each level takes 5 characters, so 128 levels fill 640 columns and the 129th brace stands at
    // column 641.
    for (int i = 0; i < 200000; ++i) objects += "{\"a\":";
    cases.push_back({"200,000 nested objects", Reply{{http_response(200, "OK", {}, objects)}}, 1,
                     network_error("Json Error: parse error at line 1, column 641: nesting "
                                   "deeper than 128 levels")});
  }
  cases.push_back({"gzip inflating to 1 GiB",
                   Reply{{http_response(200, "OK", {{"Content-Encoding", "gzip"}}, gzip_bomb)}}, 2,
                   body_too_large});
  cases.push_back({"raw deflate inflating to 256 MiB, chunked",
                   Reply{{head("Content-Encoding: deflate\r\nTransfer-Encoding: chunked\r\n") +
                          [&] {
                            char size[32];
                            std::snprintf(size, sizeof size, "%zx\r\n", deflate_bomb.size());
                            return size + deflate_bomb + "\r\n0\r\n\r\n";
                          }()}},
                   3, body_too_large});
  cases.push_back({"a body that never ends",
                   Reply{{head("")}, 0ms, false, [&] { return std::optional(endless_piece); }}, 2,
                   body_too_large});
  cases.push_back({"a chunked body that never ends",
                   Reply{{head("Transfer-Encoding: chunked\r\n")},
                         0ms,
                         false,
                         [&] { return std::optional("40000\r\n" + endless_piece + "\r\n"); }},
                   2, body_too_large});
  cases.push_back({"a slow drip, every piece well inside the read limit",
                   Reply{{head("")}, 40ms, false, [&] { return std::optional(endless_piece); }}, 2,
                   body_too_large});
  cases.push_back({"100,000 header lines", Reply{{head(many_lines) + "body"}}, 2,
                   network_error("InvalidResponse: invalid header")});
  cases.push_back(
      {"80 kB of headers in 20 fields", Reply{{head(wide_fields) + "body"}}, 2, headers_too_large});
  cases.push_back({"one header line of 1 MB",
                   Reply{{head("X-Huge: " + std::string(kMiB, 'h') + "\r\n") + "body"}}, 2,
                   headers_too_large});
  // Each interim head is complete and has no fields, so the limit has to add up bytes across heads
  // to stop this.
  cases.push_back(
      {"interim heads without end",
       Reply{{},
             0ms,
             false,
             [] { return std::optional<std::string>("HTTP/1.1 100 Continue\r\n\r\n"); }},
       2, headers_too_large});
  cases.push_back({"header fields without end",
                   Reply{{"HTTP/1.1 200 OK\r\n"},
                         0ms,
                         false,
                         [] { return std::optional<std::string>("X-More: a\r\n"); }},
                   2, network_error("InvalidResponse: invalid header")});
  // The connection stays open after 5 bytes, so the rejection has to come from the declared
  // length, a number that does not fit in 32 bits.
  cases.push_back({"a 5 GB content-length with a short body",
                   Reply{{head("Content-Length: 5000000000\r\n") + "short"}, 0ms, true}, 2,
                   body_too_large});

  std::mutex mutex;
  // Points into cases, which no longer changes, and is set before each call goes out, so the
  // handler never dereferences null.
  const Reply* current = nullptr;
  LoopbackServer hostile([&](const ReceivedRequest&) {
    const std::lock_guard lock(mutex);
    return *current;
  });
  LoopbackServer friendly([](const ReceivedRequest&) {
    return Reply{{http_response(200, "OK", {}, R"({"fine":true})")}};
  });
  ScopedRelay relay({hostile.origin(), friendly.origin()});

  // Taken once the compressed bodies, table, servers and relay exist, so their memory is not
  // counted as growth.
  const std::size_t before = MemoryWatch::resident_bytes();
  MemoryWatch watch;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      const std::lock_guard lock(mutex);
      current = &c.reply;
    }
    auto hostile_call =
        testing::start_call(relay.relay(), relay.message({{"method", "GET"},
                                                          {"url", hostile.origin() + "/"},
                                                          {"responseType", c.response_type}}));
    const Answer other =
        relay.request({{"method", "GET"}, {"url", friendly.origin() + "/"}, {"responseType", 1}});
    ASSERT_TRUE(other.fulfilled) << other.value;
    EXPECT_EQ(other.value["data"], json({{"fine", true}}));
    const Answer answer = testing::await_answer(hostile_call);
    EXPECT_FALSE(answer.fulfilled);
    EXPECT_EQ(answer.value, c.rejection);
  }
  const std::size_t peak = watch.stop();
  // Unsigned subtraction would wrap if the peak came out below the baseline.
  const std::size_t growth = peak > before ? peak - before : 0;
  // One body at the limit, its buffer grown by doubling, and the decoder's
  // buffers: well under 4 × 16 MiB. Without the limit the gzip case alone
  // went past 1 GiB.
  EXPECT_LT(growth, 4 * defaults.max_body_bytes + kAllocatorSlack)
      << "peak resident growth " << growth / kMiB << " MiB";
  std::printf("[          ] peak resident growth over the table: %zu MiB\n", growth / kMiB);
}

// The limits themselves: a body of exactly the limit passes, one byte more
// does not, in every coding, and a declared length is judged before any
// body is read.
TEST(HostileAnswers, BodyLimitIsExact) {
  RelayOptions options = testing::test_relay_options();
  options.max_body_bytes = 1000;
  std::mutex mutex;
  std::string body;
  std::string coding;
  LoopbackServer server([&](const ReceivedRequest&) {
    const std::lock_guard lock(mutex);
    std::vector<std::pair<std::string, std::string>> headers;
    if (!coding.empty()) headers.emplace_back("Content-Encoding", coding);
    return Reply{{http_response(200, "OK", headers, body)}};
  });
  ScopedRelay relay({server.origin()}, options);
  const std::string too_large =
      network_error("InvalidResponse: response body too large (over 1000 bytes)");
  struct Case {
    const char* coding;
    std::size_t size;
    bool fits;
  };
  // 1001 zeros compress to far fewer than 1000 bytes, so the coded cases show that the limit
  // applies to the decoded size.
  for (const Case c : {Case{"", 1000, true}, Case{"", 1001, false}, Case{"gzip", 1000, true},
                       Case{"gzip", 1001, false}, Case{"deflate", 1001, false}}) {
    SCOPED_TRACE(std::string(c.coding) + " " + std::to_string(c.size));
    {
      const std::lock_guard lock(mutex);
      coding = c.coding;
      body = std::string(c.size, 'a');
      if (coding == "gzip") body = compressed_zeros(c.size, MAX_WBITS + 16);
      if (coding == "deflate") body = compressed_zeros(c.size, -MAX_WBITS);
    }
    const Answer answer = relay.get_text(server.origin() + "/");
    if (c.fits) {
      ASSERT_TRUE(answer.fulfilled) << answer.value;
      EXPECT_EQ(answer.value["data"].get<std::string>().size(), c.size);
    } else {
      EXPECT_EQ(answer.value, too_large);
    }
  }
}

// A fault while a transfer thread answers (here the answer's own delivery
// throws) is that call's alone: the thread lives on and serves the next.
TEST(HostileAnswers, AFaultOnTheTransferThreadLeavesItServing) {
  LoopbackServer server(
      [](const ReceivedRequest&) { return Reply{{http_response(200, "OK", {}, "fine")}}; });
  RelayOptions options = testing::test_relay_options();
  options.workers = 1;  // every request on the same thread
  ScopedRelay relay({server.origin()}, options);
  std::atomic<int> deliveries{0};
  for (int i = 0; i < 3; ++i) {
    relay.relay().dispatch(
        relay.message({{"method", "GET"}, {"url", server.origin() + "/"}, {"responseType", 2}}),
        bridge::Resolver([&](bool, const json&) {
          ++deliveries;
          throw std::runtime_error("delivery failed");
        }));
    const Answer answer = relay.get_text(server.origin() + "/");
    ASSERT_TRUE(answer.fulfilled) << answer.value;
    EXPECT_EQ(answer.value["data"], "fine");
  }
  // The failed deliveries may come after the answers that followed them.
  for (int wait = 0; wait < 1000 && deliveries.load() < 3; ++wait)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(deliveries.load(), 3);
  // Once the count has reached 3, all the throws are under way or past, so with a single worker
  // this answer shows that the thread outlived them.
  const Answer after = relay.get_text(server.origin() + "/");
  EXPECT_TRUE(after.fulfilled) << after.value;
}

}  // namespace
}  // namespace quorvi::relay
