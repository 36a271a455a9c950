// A small HTTP/1.1 server on 127.0.0.1 for the relay tests, over TLS or
// plain TCP. Each connection gets one request and one scripted reply, sent
// as raw bytes, so tests can answer correctly or in any malformed way.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quorvi::relay::testing {

struct ReceivedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // as received
  std::string body;

  // Every value of a header, the name compared case-insensitively.
  std::vector<std::string> header_values(std::string_view name) const;
  // The only value of a header, or nothing when absent.
  std::optional<std::string> header(std::string_view name) const;
};

// What the server sends back: parts in order, with a pause before each part
// after the first; optionally the connection then stays open, silent, until
// the server stops.
struct Reply {
  std::vector<std::string> parts;
  std::chrono::milliseconds pause{0};
  bool hold_open = false;
  // After the parts: further parts from this, with the same pause before
  // each, until it returns nothing or the client goes away (a body that
  // never ends).
  std::function<std::optional<std::string>()> more{};
};

using Handler = std::function<Reply(const ReceivedRequest&)>;

struct TlsFiles {
  std::string certificate_chain;  // PEM: leaf first, then any intermediates
  std::string private_key;
};

// A complete response with Content-Length; headers as given, in order.
std::string http_response(int status, std::string_view reason,
                          const std::vector<std::pair<std::string, std::string>>& headers,
                          std::string_view body);

// What the server keeps of each request: all of it, for tests that look at
// what arrived, or only the count, so a long run does not grow the process.
enum class Keep { Requests, CountOnly };

class LoopbackServer {
 public:
  explicit LoopbackServer(Handler handler, std::optional<TlsFiles> tls = std::nullopt,
                          Keep keep = Keep::Requests);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "https://127.0.0.1:PORT" or "http://127.0.0.1:PORT".
  std::string origin() const;
  // Empty with Keep::CountOnly.
  std::vector<ReceivedRequest> requests() const;
  // Connections accepted so far, and the most that were open at once.
  int connections() const;
  int peak_open_connections() const;
  // Waits (bounded) until `count` connections are open at the same time.
  bool wait_for_open_connections(int count, std::chrono::milliseconds limit);
  // Waits (bounded) until `count` requests have been received in all.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit);

 private:
  class Connection;
  void accept_loop();
  void serve(int fd);
  // Sleeps up to `duration`; false when the server is stopping.
  bool pause(std::chrono::milliseconds duration);
  // Joins the connection threads that have ended.
  void join_finished_workers();

  Handler handler_;
  Keep keep_;
  struct SslContext;
  std::unique_ptr<SslContext> tls_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::set<int> open_fds_;
  std::vector<ReceivedRequest> requests_;
  std::size_t requests_received_ = 0;
  int connections_ = 0;
  int peak_open_ = 0;
  // One thread per connection, joined soon after it ends.
  std::map<std::thread::id, std::thread> workers_;
  std::vector<std::thread::id> finished_;
  std::thread acceptor_;
};

}  // namespace quorvi::relay::testing
