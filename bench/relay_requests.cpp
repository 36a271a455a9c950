// The relay against libcurl alone, on loopback: GET requests answered by a
// local server, one at a time and 100 at once. The floor drives the same
// transfers through one curl multi handle on one thread with the relay's
// connection policy (HTTP/1.1, a fresh connection per request) and keeps
// headers and body, as the relay does. Prints the time per request of each
// and the ratio. Goal: ≤ 1.15 × the floor per request, no reply lost.
//
// A second floor has the relay's two-thread shape and nothing else: the same
// transfers on a worker thread waiting in curl_multi_poll, each request
// handed over from the calling thread with the relay's wake-up and each
// answer handed back through the same waiting as the relay's. The relay
// against it is the relay's own cost; that floor against the first is the
// cost of the shape (the two hand-offs).
#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "relay/relay.h"
#include "relay/scope.h"

namespace {

using namespace quorvi;
using Clock = std::chrono::steady_clock;

constexpr int kSequential = 300;  // requests one after another, per round
constexpr int kInFlight = 100;    // requests at once, per round
constexpr int kRounds = 7;        // median of these

const std::string kBody = R"({"code":0,"message":"ok","data":{"id":1,"content":"a note"}})";

// A loopback HTTP/1.1 server on one thread: reads each request head, answers
// kBody and closes the connection. poll() on non-blocking sockets, so 100
// connections at once cost nothing extra; the backlog takes them all.
class LoopbackServer {
 public:
  LoopbackServer() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 1024) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe failed");
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    const char stop = 1;
    [[maybe_unused]] const auto written = write(wake_[1], &stop, 1);
    thread_.join();
    close(listener_);
    close(wake_[0]);
    close(wake_[1]);
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }

 private:
  struct Connection {
    int fd;
    std::string received;
  };

  void serve() {
    const std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
        std::to_string(kBody.size()) + "\r\nConnection: close\r\n\r\n" + kBody;
    std::vector<Connection> connections;
    std::vector<pollfd> fds;
    for (;;) {
      fds.assign({{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}});
      for (const Connection& c : connections) fds.push_back({c.fd, POLLIN, 0});
      if (poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents != 0) break;
      for (std::size_t i = 0; i < connections.size(); ++i) {
        if (fds[i + 2].revents == 0) continue;
        Connection& c = connections[i];
        char buffer[4096];
        const ssize_t got = read(c.fd, buffer, sizeof buffer);
        if (got > 0) c.received.append(buffer, static_cast<std::size_t>(got));
        if (got > 0 && c.received.find("\r\n\r\n") == std::string::npos) continue;
        // Small enough for the socket buffer: one write, then close.
        if (got > 0) [[maybe_unused]]
          const auto written = write(c.fd, reply.data(), reply.size());
        close(c.fd);
        c.fd = -1;
      }
      std::erase_if(connections, [](const Connection& c) { return c.fd < 0; });
      if (fds[1].revents != 0) {
        for (int fd; (fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
          connections.push_back({fd, {}});
        }
      }
    }
    for (const Connection& c : connections) close(c.fd);
  }

  int listener_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::thread thread_;
};

// Counts answers; waits until a given number arrived. The waiter is woken
// once, when its count is reached, not by every answer on the way.
class Tally {
 public:
  void add(bool ok) {
    bool reached = false;
    {
      std::lock_guard lock(mutex_);
      ++done_;
      if (!ok) ++failed_;
      reached = done_ >= wanted_;
    }
    // Outside the lock: the woken waiter does not block on it again.
    if (reached) changed_.notify_one();
  }
  void wait_for(int count) {
    std::unique_lock lock(mutex_);
    wanted_ = count;
    if (!changed_.wait_for(lock, std::chrono::seconds(60), [&] { return done_ >= count; })) {
      throw std::runtime_error("replies lost: " + std::to_string(count - done_));
    }
  }
  int failed() {
    std::lock_guard lock(mutex_);
    return failed_;
  }
  void reset() {
    std::lock_guard lock(mutex_);
    done_ = 0;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int done_ = 0;
  int wanted_ = 0;
  int failed_ = 0;
};

struct RelayUnderTest {
  RelayUnderTest(const std::string& origin, const std::string& url)
      : relay(relay::UrlScope::for_base_url(origin).value(), relay::RelayOptions{}) {
    std::promise<nlohmann::json> created;
    relay.dispatch({{"cmd", "createClient"}},
                   bridge::Resolver([&created](bool, const nlohmann::json& value) {
                     created.set_value(value);
                   }));
    const auto client = created.get_future().get().get<std::uint32_t>();
    // Built once: in the host the bridge hands the relay a parsed record,
    // so making one is not the relay's cost.
    message = {{"cmd", "httpRequest"},
               {"client", client},
               {"options", {{"method", "GET"}, {"url", url}, {"responseType", 2}}}};
  }

  void start(Tally& tally) {
    relay.dispatch(message, bridge::Resolver([&tally](bool fulfilled, const nlohmann::json& value) {
                     const auto data = value.find("data");
                     tally.add(fulfilled && value.is_object() && value.value("status", 0) == 200 &&
                               data != value.end() && data->is_string() &&
                               data->get_ref<const std::string&>() == kBody);
                   }));
  }

  relay::Relay relay;
  nlohmann::json message;
};

// One floor transfer: the relay's connection policy, headers and body kept.
class FloorTransfer {
 public:
  explicit FloorTransfer(const std::string& url) {
    CURL* easy = easy_.get();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &append);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &headers_);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &append);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body_);
  }

  CURL* easy() const { return easy_.get(); }
  // Answered 200 with the body.
  bool good() const {
    long status = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
    return status == 200 && body_ == kBody;
  }

 private:
  static std::size_t append(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
  }

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy_{curl_easy_init(), curl_easy_cleanup};
  std::string headers_;
  std::string body_;
};

// libcurl alone: a batch of transfers on one multi handle, run to completion.
class CurlFloor {
 public:
  CurlFloor() : multi_(curl_multi_init(), curl_multi_cleanup) {}

  // Performs the batch; returns how many answered 200 with the body.
  int perform(const std::vector<std::string>& urls) {
    std::vector<std::unique_ptr<FloorTransfer>> transfers;
    for (const std::string& url : urls) {
      transfers.push_back(std::make_unique<FloorTransfer>(url));
      curl_multi_add_handle(multi_.get(), transfers.back()->easy());
    }
    int running = 1;
    while (running > 0) {
      curl_multi_perform(multi_.get(), &running);
      if (running > 0) curl_multi_poll(multi_.get(), nullptr, 0, 1000, nullptr);
    }
    int good = 0;
    for (auto& transfer : transfers) {
      if (transfer->good()) ++good;
      curl_multi_remove_handle(multi_.get(), transfer->easy());
    }
    return good;
  }

 private:
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi_;
};

// libcurl in the relay's two-thread shape and nothing else: a worker thread
// waits in curl_multi_poll on its sockets and an eventfd; the calling thread
// queues each URL and signals the eventfd when the queue was empty, as the
// relay's transfer loop is woken; each answer goes back through a Tally, as
// the relay's do. One worker: the shape, not the relay's number of loops.
class TwoThreadFloor {
 public:
  TwoThreadFloor()
      : multi_(curl_multi_init(), curl_multi_cleanup),
        wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
        thread_([this](const std::stop_token& stop) { run(stop); }) {
    if (!multi_ || wake_fd_ < 0) throw std::runtime_error("cannot start the two-thread floor");
  }
  ~TwoThreadFloor() {
    thread_.request_stop();
    signal();
    thread_.join();
    close(wake_fd_);
  }
  TwoThreadFloor(const TwoThreadFloor&) = delete;
  TwoThreadFloor& operator=(const TwoThreadFloor&) = delete;

  // Hands one request to the worker; returns at once.
  void start(const std::string& url, Tally& tally) {
    bool idle = false;
    {
      const std::lock_guard lock(mutex_);
      idle = incoming_.empty();
      incoming_.emplace_back(url, &tally);
    }
    if (idle) signal();
  }

 private:
  struct Running {
    std::unique_ptr<FloorTransfer> transfer;
    Tally* tally;
  };

  void signal() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(wake_fd_, &one, sizeof one);
  }

  void run(const std::stop_token& stop) {
    std::vector<std::pair<std::string, Tally*>> arrived;
    std::vector<Running> running;
    curl_waitfd wake{wake_fd_, CURL_WAIT_POLLIN, 0};
    while (!stop.stop_requested()) {
      {
        const std::lock_guard lock(mutex_);
        arrived.swap(incoming_);
      }
      for (auto& [url, tally] : arrived) {
        running.push_back({std::make_unique<FloorTransfer>(url), tally});
        curl_multi_add_handle(multi_.get(), running.back().transfer->easy());
      }
      arrived.clear();
      int active = 0;
      curl_multi_perform(multi_.get(), &active);
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_.get(), &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        CURL* easy = message->easy_handle;
        curl_multi_remove_handle(multi_.get(), easy);
        const auto done = std::find_if(running.begin(), running.end(), [easy](const Running& r) {
          return r.transfer->easy() == easy;
        });
        if (done == running.end()) continue;
        done->tally->add(message->data.result == CURLE_OK && done->transfer->good());
        running.erase(done);
      }
      wake.revents = 0;
      curl_multi_poll(multi_.get(), &wake, 1, 1000, nullptr);
      if (wake.revents != 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto got = read(wake_fd_, &count, sizeof count);
      }
    }
    for (Running& r : running) curl_multi_remove_handle(multi_.get(), r.transfer->easy());
  }

  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi_;
  int wake_fd_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, Tally*>> incoming_;
  std::jthread thread_;  // last: starts after everything above exists
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Microseconds per request of each side, median over kRounds after one
// unmeasured round each. The sides take turns round by round, so a change
// in the load of a shared machine falls on all alike. A side without a
// round (profiling one side alone) reads 1.
std::vector<double> per_request_us(int requests, const std::vector<std::function<void()>>& sides) {
  std::vector<std::vector<double>> times(sides.size());
  for (int i = 0; i <= kRounds; ++i) {
    for (std::size_t side = 0; side < sides.size(); ++side) {
      if (!sides[side]) continue;
      const auto start = Clock::now();
      sides[side]();
      const std::chrono::duration<double, std::micro> took = Clock::now() - start;
      if (i > 0) times[side].push_back(took.count() / requests);
    }
  }
  std::vector<double> medians;
  for (auto& side : times) medians.push_back(side.empty() ? 1.0 : median(std::move(side)));
  return medians;
}

// `only` is "relay", "libcurl" or "two-thread" to run one side alone (for
// profiling).
int run(std::string_view only) {
  LoopbackServer server;
  const int port = server.port();
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  const std::string url = origin + "/note";

  int lost = 0;
  RelayUnderTest relay(origin, url);
  Tally tally;
  auto relay_batch = [&](int count, bool at_once) {
    tally.reset();
    for (int i = 0; i < count; ++i) {
      relay.start(tally);
      if (!at_once) tally.wait_for(i + 1);
    }
    tally.wait_for(count);
  };

  CurlFloor floor;
  auto floor_batch = [&](int count, bool at_once) {
    if (at_once) {
      lost += count - floor.perform(std::vector<std::string>(static_cast<std::size_t>(count), url));
    } else {
      for (int i = 0; i < count; ++i) lost += 1 - floor.perform({url});
    }
  };

  TwoThreadFloor two_thread;
  Tally two_thread_tally;
  auto two_thread_batch = [&](int count, bool at_once) {
    two_thread_tally.reset();
    for (int i = 0; i < count; ++i) {
      two_thread.start(url, two_thread_tally);
      if (!at_once) two_thread_tally.wait_for(i + 1);
    }
    two_thread_tally.wait_for(count);
  };

  std::printf("relay_requests: loopback GET, %d-byte body, fresh connection per request\n",
              static_cast<int>(kBody.size()));
  struct Case {
    const char* name;
    int count;
    bool at_once;
  };
  bool ok = true;
  for (const Case& c :
       {Case{"one at a time", kSequential, false}, Case{"100 at once", kInFlight, true}}) {
    std::function<void()> floor_round = [&] { floor_batch(c.count, c.at_once); };
    std::function<void()> two_thread_round = [&] { two_thread_batch(c.count, c.at_once); };
    std::function<void()> relay_round = [&] { relay_batch(c.count, c.at_once); };
    if (!only.empty() && only != "libcurl") floor_round = nullptr;
    if (!only.empty() && only != "two-thread") two_thread_round = nullptr;
    if (!only.empty() && only != "relay") relay_round = nullptr;
    const auto times = per_request_us(c.count, {floor_round, two_thread_round, relay_round});
    const double floor_us = times[0];
    const double two_thread_us = times[1];
    const double relay_us = times[2];
    const double ratio = relay_us / floor_us;
    ok = ok && ratio <= 1.15;
    std::printf(
        "  %-14s relay %8.1f us/request  libcurl %8.1f us/request  ratio %.3f (goal <= 1.15)\n",
        c.name, relay_us, floor_us, ratio);
    std::printf(
        "  %-14s two-thread libcurl %8.1f us/request: relay / two-thread %.3f (the relay's own "
        "cost), two-thread / libcurl %.3f (the hand-offs)\n",
        "", two_thread_us, relay_us / two_thread_us, two_thread_us / floor_us);
  }
  const int failed = tally.failed() + two_thread_tally.failed();
  std::printf("  replies lost or wrong: relay %d, two-thread libcurl %d, libcurl %d\n",
              tally.failed(), two_thread_tally.failed(), lost);

  return ok && failed == 0 && lost == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  int status = 1;
  try {
    status = run(argc > 1 ? argv[1] : "");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "relay_requests: %s\n", error.what());
  }
  curl_global_cleanup();
  return status;
}
