// The relay against libcurl alone, on loopback: GET requests answered by a
// local server, one at a time and 100 at once. The floor drives the same
// transfers through one curl multi handle on one thread with the relay's
// connection policy (HTTP/1.1, a fresh connection per request) and keeps
// headers and body, as the relay does. Prints the time per request of each
// and the ratio. Goal: ≤ 1.15 × the floor per request, no reply lost.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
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

// libcurl alone: a batch of transfers on one multi handle, run to completion.
class CurlFloor {
 public:
  CurlFloor() : multi_(curl_multi_init(), curl_multi_cleanup) {}

  // Performs the batch; returns how many answered 200 with the body.
  int perform(const std::vector<std::string>& urls) {
    struct Transfer {
      std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy{curl_easy_init(), curl_easy_cleanup};
      std::string headers;
      std::string body;
    };
    std::vector<std::unique_ptr<Transfer>> transfers;
    for (const std::string& url : urls) {
      auto transfer = std::make_unique<Transfer>();
      CURL* easy = transfer->easy.get();
      curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
      curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
      curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
      curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
      curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &append);
      curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer->headers);
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &append);
      curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer->body);
      curl_multi_add_handle(multi_.get(), easy);
      transfers.push_back(std::move(transfer));
    }
    int running = 1;
    while (running > 0) {
      curl_multi_perform(multi_.get(), &running);
      if (running > 0) curl_multi_poll(multi_.get(), nullptr, 0, 1000, nullptr);
    }
    int good = 0;
    for (auto& transfer : transfers) {
      long status = 0;
      curl_easy_getinfo(transfer->easy.get(), CURLINFO_RESPONSE_CODE, &status);
      if (status == 200 && transfer->body == kBody) ++good;
      curl_multi_remove_handle(multi_.get(), transfer->easy.get());
    }
    return good;
  }

 private:
  static std::size_t append(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
  }

  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi_;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Microseconds per request of each side, median over kRounds after one
// unmeasured round each. The sides take turns round by round, so a change
// in the load of a shared machine falls on both alike.
std::pair<double, double> per_request_us(int requests, const std::function<void()>& floor_round,
                                         const std::function<void()>& relay_round) {
  std::vector<double> floor_times;
  std::vector<double> relay_times;
  const auto time = [requests](const std::function<void()>& round) {
    if (!round) return 1.0;
    const auto start = Clock::now();
    round();
    const std::chrono::duration<double, std::micro> took = Clock::now() - start;
    return took.count() / requests;
  };
  for (int i = 0; i <= kRounds; ++i) {
    const double floor_us = time(floor_round);
    const double relay_us = time(relay_round);
    if (i == 0) continue;
    floor_times.push_back(floor_us);
    relay_times.push_back(relay_us);
  }
  return {median(floor_times), median(relay_times)};
}

// `only` is "relay" or "libcurl" to run one side alone (for profiling).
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
    std::function<void()> relay_round = [&] { relay_batch(c.count, c.at_once); };
    if (only == "relay") floor_round = nullptr;
    if (only == "libcurl") relay_round = nullptr;
    const auto [floor_us, relay_us] = per_request_us(c.count, floor_round, relay_round);
    const double ratio = relay_us / floor_us;
    ok = ok && ratio <= 1.15;
    std::printf(
        "  %-14s relay %8.1f us/request  libcurl %8.1f us/request  ratio %.3f (goal <= 1.15)\n",
        c.name, relay_us, floor_us, ratio);
  }
  const int failed = tally.failed();
  std::printf("  replies lost or wrong: relay %d, libcurl %d\n", failed, lost);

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
