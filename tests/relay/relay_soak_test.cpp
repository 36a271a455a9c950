// A long run: ten thousand requests, a hundred in flight, against real
// loopback servers. Every request gets its own answer, and the process holds
// no more memory or descriptors at the end than after the warm-up.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstddef>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "loopback_server.h"
#include "relay_fixture.h"

#if defined(__SANITIZE_ADDRESS__)
#define QUORVI_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORVI_ASAN 1
#endif
#endif
#ifdef QUORVI_ASAN
// From the sanitizer runtime; GCC installs no header declaring it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace quorvi::relay {
namespace {

using testing::Answer;
using testing::http_response;
using testing::Keep;
using testing::LoopbackServer;
using testing::ReceivedRequest;
using testing::Reply;
using testing::ScopedRelay;
using testing::TestPki;
using testing::TlsFiles;

constexpr int kWarmUp = 1000;
constexpr int kTotal = 10000;
constexpr std::size_t kInFlight = 100;

// Bytes the program has allocated and not freed. The sanitizer's allocator
// keeps freed blocks in quarantine, so there only its own count is true.
std::size_t live_heap_bytes() {
#ifdef QUORVI_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

std::size_t open_descriptors() {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

std::size_t resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6));
  }
  return 0;
}

// The server echoes what identifies the request, so a reply handed to the
// wrong caller is caught.
Reply echo(const ReceivedRequest& request) {
  return Reply{{http_response(200, "OK", {{"Content-Type", "text/plain"}},
                              request.method + " " + request.target + " " + request.body)}};
}

class Soak {
 public:
  Soak()
      : plain_(echo, std::nullopt, Keep::CountOnly),
        tls_(echo, TlsFiles{TestPki::get().certificate("server"), TestPki::get().key("server")},
             Keep::CountOnly),
        relay_({plain_.origin(), tls_.origin()}) {}

  // Sends requests `first`..`last - 1`, keeping kInFlight unanswered at a
  // time; each answer is checked as it arrives.
  void run(int first, int last) {
    std::deque<std::pair<int, std::future<Answer>>> waiting;
    int next = first;
    while (next < last || !waiting.empty()) {
      while (next < last && waiting.size() < kInFlight) {
        waiting.emplace_back(next, start(next));
        ++next;
      }
      auto [number, future] = std::move(waiting.front());
      waiting.pop_front();
      check(number, testing::await_answer(future));
    }
  }

  int failures() const { return failures_; }
  std::size_t requests_received() const {
    return static_cast<std::size_t>(plain_.connections() + tls_.connections());
  }

 private:
  // Mostly plain GETs; every fourth a POST with a body, every tenth over TLS.
  static bool is_post(int number) { return number % 4 == 0; }
  static bool is_tls(int number) { return number % 10 == 0; }
  static std::string path(int number) { return "/soak/" + std::to_string(number); }
  static std::string body(int number) { return "note " + std::to_string(number); }

  std::future<Answer> start(int number) {
    nlohmann::json record = {
        {"url", (is_tls(number) ? tls_.origin() : plain_.origin()) + path(number)},
        {"responseType", 2}};
    if (is_post(number)) {
      record["method"] = "POST";
      record["body"] = {{"type", "Text"}, {"payload", body(number)}};
    } else {
      record["method"] = "GET";
    }
    return testing::start_call(relay_.relay(), relay_.message(std::move(record)));
  }

  void check(int number, const Answer& answer) {
    const std::string expected =
        is_post(number) ? "POST " + path(number) + " " + body(number) : "GET " + path(number) + " ";
    const bool ok = answer.fulfilled && answer.value.is_object() &&
                    answer.value.value("status", 0) == 200 &&
                    answer.value.value("data", std::string()) == expected;
    if (!ok && ++failures_ <= 5) ADD_FAILURE() << "request " << number << ": " << answer.value;
  }

  LoopbackServer plain_;
  LoopbackServer tls_;
  ScopedRelay relay_;
  int failures_ = 0;
};

TEST(SoakTest, TenThousandRequestsAreAllAnsweredAndMemoryStaysFlat) {
  Soak soak;
  soak.run(0, kWarmUp);
  const std::size_t heap_after_warm_up = live_heap_bytes();
  const std::size_t descriptors_after_warm_up = open_descriptors();
  const std::size_t resident_after_warm_up = resident_kib();

  soak.run(kWarmUp, kTotal);
  EXPECT_EQ(soak.failures(), 0);
  EXPECT_EQ(soak.requests_received(), static_cast<std::size_t>(kTotal));

  // Margins far above noise (a few exchanges and connections still being
  // torn down), far below what a leak of one small block per request adds
  // over nine thousand requests.
  const std::size_t heap_at_end = live_heap_bytes();
  EXPECT_LT(heap_at_end, heap_after_warm_up + 4 * 1024 * 1024)
      << "live heap after warm-up " << heap_after_warm_up << " bytes, at the end " << heap_at_end;
  EXPECT_LT(open_descriptors(), descriptors_after_warm_up + 2 * kInFlight);
#ifndef QUORVI_ASAN
  // Thread stacks and other mappings are not on the heap; the sanitizer's
  // quarantine would hide them, so only plain builds look at the whole.
  const std::size_t resident_at_end = resident_kib();
  EXPECT_LT(resident_at_end, resident_after_warm_up + 16 * 1024)
      << "resident after warm-up " << resident_after_warm_up << " KiB, at the end "
      << resident_at_end;
#else
  (void)resident_after_warm_up;
#endif
}

}  // namespace
}  // namespace quorvi::relay
