#include "loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace quorvi::relay::testing {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast matters: `tolower` is undefined for negative values, which a plain char above 0x7F
  // can be.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct SslCtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};

}  // namespace

// Names compare without regard to case, and repeated headers are all returned in the order they
// arrived.
std::vector<std::string> ReceivedRequest::header_values(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : headers) {
    if (lower(key) == lower(name)) values.push_back(value);
  }
  return values;
}

// With repeated headers the last one wins: values "a" then "b" give "b". An absent header gives
// nullopt, unlike one present with an empty value.
std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
  auto values = header_values(name);
  if (values.empty()) return std::nullopt;
  return values.back();
}

// Adds Content-Length and `Connection: close` itself, so callers should not pass them. The length
// is in bytes, 5 for "hello", and the close matches a server that answers one request per
// connection.
std::string http_response(int status, std::string_view reason,
                          const std::vector<std::pair<std::string, std::string>>& headers,
                          std::string_view body) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  out += body;
  return out;
}

// One context is shared by all TLS connections. It is filled before the acceptor starts, and
// workers only create their own SSL objects from it.
struct LoopbackServer::SslContext {
  std::unique_ptr<SSL_CTX, SslCtxFree> ctx;
};

// One accepted connection, plain or TLS.
class LoopbackServer::Connection {
 public:
  // A null context means plain TCP. The handshake runs here, on the worker's thread, so a slow or
  // failing client does not hold up other connections.
  Connection(int fd, SSL_CTX* ctx) : fd_(fd) {
    if (ctx == nullptr) return;
    ssl_.reset(SSL_new(ctx));
    SSL_set_fd(ssl_.get(), fd);
    handshake_ok_ = SSL_accept(ssl_.get()) == 1;
  }
  ~Connection() {
    // The closing message is sent only after a completed handshake. The descriptor stays open,
    // because `serve` owns it and closes it later.
    if (ssl_ && handshake_ok_) SSL_shutdown(ssl_.get());
  }
  bool usable() const { return !ssl_ || handshake_ok_; }

  // In both modes a result of zero or less means that no more data will be used, and callers stop
  // there.
  long read(char* buffer, std::size_t size) {
    if (ssl_) return SSL_read(ssl_.get(), buffer, static_cast<int>(size));
    return ::read(fd_, buffer, size);
  }
  bool write_all(std::string_view data) {
    // A send may take only part of the data: if 4 of 10 bytes go out, the remaining 6 are tried
    // again. Empty data succeeds without a call.
    while (!data.empty()) {
      const long sent = ssl_ ? SSL_write(ssl_.get(), data.data(), static_cast<int>(data.size()))
                             : ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

 private:
  int fd_;
  std::unique_ptr<SSL, SslFree> ssl_;
  bool handshake_ok_ = false;
};

LoopbackServer::LoopbackServer(Handler handler, std::optional<TlsFiles> tls, Keep keep)
    : handler_(std::move(handler)), keep_(keep) {
  // A client that gives up mid-answer must not end the test program.
  ::signal(SIGPIPE, SIG_IGN);
  if (tls) {
    tls_ = std::make_unique<SslContext>();
    tls_->ctx.reset(SSL_CTX_new(TLS_server_method()));
    // The chain file holds the leaf first and then any intermediates. Loading the key second makes
    // OpenSSL reject one that does not belong to that leaf.
    if (SSL_CTX_use_certificate_chain_file(tls_->ctx.get(), tls->certificate_chain.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls_->ctx.get(), tls->private_key.c_str(), SSL_FILETYPE_PEM) !=
            1) {
      throw std::runtime_error("cannot load " + tls->certificate_chain);
    }
  }
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which `getsockname` reads back below, so several
  // servers can run at once.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  // A constructor that throws gets no destructor call, so the socket is closed by hand before the
  // exception.
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 256) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  // Comes last because the new thread at once uses the listening socket and the TLS context.
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    // Shut down, not closed: this wakes a worker blocked on the socket while leaving the
    // descriptor to it. Workers remove and close theirs under this same lock, so the set cannot
    // hold a number that has been reused.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  changed_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);
  // Once the acceptor has ended no worker can be added, so the table taken below is complete.
  acceptor_.join();
  ::close(listen_fd_);
  std::map<std::thread::id, std::thread> workers;
  {
    // The table is moved out under the lock and joined without it, since a worker needs the mutex
    // for its last step and would otherwise deadlock.
    const std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  for (auto& [id, worker] : workers) worker.join();
}

std::string LoopbackServer::origin() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<ReceivedRequest> LoopbackServer::requests() const {
  const std::lock_guard lock(mutex_);
  return requests_;
}

int LoopbackServer::connections() const {
  const std::lock_guard lock(mutex_);
  return connections_;
}

int LoopbackServer::peak_open_connections() const {
  const std::lock_guard lock(mutex_);
  return peak_open_;
}

// Waits for connections open at the same moment, not for a total. Stopping also ends the wait, but
// then the result is false even if the count was reached.
bool LoopbackServer::wait_for_open_connections(int count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] {
    return stopping_ || static_cast<int>(open_fds_.size()) >= count;
  }) && !stopping_;
}

// Uses the counter and not the stored list, so it also works when requests are only counted.
bool LoopbackServer::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return stopping_ || requests_received_ >= count; }) &&
         !stopping_;
}

// Returns true after the full duration and false if the server is stopping. Other notifications
// only cause the condition to be tested again.
bool LoopbackServer::pause(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  return !changed_.wait_for(lock, duration, [&] { return stopping_; });
}

// Handles are taken out under the lock and joined after it is released. Running this at each
// accept keeps ended threads from piling up over a long test.
void LoopbackServer::join_finished_workers() {
  std::vector<std::thread> ended;
  {
    const std::lock_guard lock(mutex_);
    for (const auto id : finished_) {
      auto node = workers_.extract(id);
      if (!node.empty()) ended.push_back(std::move(node.mapped()));
    }
    finished_.clear();
  }
  // Each has left its last locked section and is about to return.
  for (auto& worker : ended) worker.join();
}

void LoopbackServer::accept_loop() {
  while (true) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    join_finished_workers();
    // Held until the worker is in the table. A fast worker therefore cannot report its id as
    // finished before there is an entry to find.
    const std::lock_guard lock(mutex_);
    if (fd < 0 || stopping_) {
      if (fd >= 0) ::close(fd);
      if (stopping_ || (errno != EINTR && errno != ECONNABORTED)) return;
      continue;
    }
    ++connections_;
    open_fds_.insert(fd);
    peak_open_ = std::max(peak_open_, static_cast<int>(open_fds_.size()));
    changed_.notify_all();
    std::thread worker([this, fd] { serve(fd); });
    const auto id = worker.get_id();
    workers_.emplace(id, std::move(worker));
  }
}

void LoopbackServer::serve(int fd) {
  {
    // The inner block destroys the connection, and with it sends the TLS closing message, before
    // the descriptor is closed below.
    Connection connection(fd, tls_ ? tls_->ctx.get() : nullptr);
    std::string received;
    std::size_t head_end = std::string::npos;
    char buffer[8192];
    while (connection.usable() && head_end == std::string::npos) {
      const long got = connection.read(buffer, sizeof buffer);
      if (got <= 0) break;
      received.append(buffer, static_cast<std::size_t>(got));
      // Searches everything received so far, because the blank line may be split between two
      // reads.
      head_end = received.find("\r\n\r\n");
    }
    if (head_end != std::string::npos) {
      ReceivedRequest request;
      std::string_view head(received.data(), head_end);
      const std::size_t line_end = head.find("\r\n");
      const std::string_view request_line = head.substr(0, line_end);
      const std::size_t first_space = request_line.find(' ');
      const std::size_t second_space = request_line.find(' ', first_space + 1);
      request.method = std::string(request_line.substr(0, first_space));
      // For "GET /x HTTP/1.1" the spaces are at 3 and 6, so the target is the 6 - 3 - 1 = 2
      // characters from position 4.
      request.target =
          std::string(request_line.substr(first_space + 1, second_space - first_space - 1));
      std::string_view rest =
          line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
      while (!rest.empty()) {
        const std::size_t end = rest.find("\r\n");
        const std::string_view line = rest.substr(0, end);
        const std::size_t colon = line.find(':');
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
        // The last header line has no line break of its own, as the head was cut just before the
        // blank line.
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 2);
      }
      // The read that completed the head may already have brought part of the body; the loop below
      // fetches only the rest. Without a Content-Length, nothing more is read.
      request.body = received.substr(head_end + 4);
      const auto length = request.header("content-length");
      const std::size_t want = length ? std::stoul(*length) : 0;
      while (request.body.size() < want) {
        const long got = connection.read(buffer, sizeof buffer);
        if (got <= 0) break;
        request.body.append(buffer, static_cast<std::size_t>(got));
      }
      {
        // Counted before the handler runs, so a test waiting for requests can go on while the
        // reply is still pending.
        const std::lock_guard lock(mutex_);
        ++requests_received_;
        if (keep_ == Keep::Requests) requests_.push_back(request);
      }
      changed_.notify_all();
      // Called without the lock and possibly from several workers at once, so a handler that
      // shares state has to guard it.
      const Reply reply = handler_(request);
      for (std::size_t i = 0; i < reply.parts.size(); ++i) {
        // The pause falls between parts, so three parts have two pauses.
        if (i > 0 && reply.pause.count() > 0 && !pause(reply.pause)) break;
        if (!connection.write_all(reply.parts[i])) break;
      }
      if (reply.more) {
        while (true) {
          // Here the pause comes before every generated part, the first included. The stream ends
          // when `more` returns nothing, a write fails or the server stops.
          if (reply.pause.count() > 0 && !pause(reply.pause)) break;
          const auto part = reply.more();
          if (!part || !connection.write_all(*part)) break;
        }
      }
      // Keeps the connection open without sending until the server stops, or for an hour at most.
      if (reply.hold_open) pause(std::chrono::hours(1));
    }
  }
  const std::lock_guard lock(mutex_);
  open_fds_.erase(fd);
  ::close(fd);
  // The id is posted under the lock as the worker's last use of shared data, so whoever joins it
  // waits only for the return.
  finished_.push_back(std::this_thread::get_id());
  changed_.notify_all();
}

}  // namespace quorvi::relay::testing
