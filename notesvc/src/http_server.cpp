/*
 * Serves HTTP/1.1, plain or over TLS, with Boost.Asio and Beast. Impl accepts sockets and counts
 * them against the limits; a Session then takes one connection through reading the head and body,
 * dispatch and writing, and starts again while the connection is kept alive. Socket work runs on
 * the I/O threads, on one strand per connection, while the request handler runs in a separate
 * worker pool, so a slow answer does not hold up other connections. The constructor binds the
 * port, run() blocks and serves, and stop() makes run() return once pending answers are out or the
 * grace period ends.
 */
#include "http_server.h"

// clang-format off
// Boost 1.74's Asio uses std::exchange without including <utility>.
#include <utility>
// clang-format on
#include <openssl/ssl.h>

#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace notesvc {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using SteadyClock = std::chrono::steady_clock;

// The thread that calls run() is one of them, so run() starts kIoThreads - 1 more.
constexpr int kIoThreads = 2;
// Read buffer per connection; the head must fit, the body goes to its own string.
constexpr std::size_t kReadBufferBytes = 32 * 1024;
// After a refusal we read and drop what the client still sends for a while,
// so it sees the answer instead of a reset.
constexpr auto kDrainTime = std::chrono::seconds(2);
// Bounds what a fast sender can push within the drain time; drain() closes the connection once the
// sum of its reads exceeds this.
constexpr std::size_t kDrainBytes = 4 * 1024 * 1024;
// How long stop() lets answers in progress finish.
constexpr auto kStopGrace = std::chrono::seconds(10);

// Tells malformed HTTP from a broken connection by the error's category: Beast's own HTTP errors
// share one, while timeouts and socket errors have others. The two exceptions mean that the client
// closed early, so nobody is left to answer. An oversized body is in this category too, which is
// why refuse_or_close() tests for it first.
bool is_parse_error(const beast::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_target).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

std::string_view std_view(beast::string_view text) { return {text.data(), text.size()}; }

bool is_clean_header_text(const std::string& text) {
  return text.find_first_of("\r\n") == std::string::npos;
}

// The whole answer as one piece of text, written with one call.
std::string serialize(const HttpResponse& res, bool head_only, bool keep_alive) {
  // Content-Length is the size of the full body even when head_only leaves the body out, as HEAD
  // requires.
  std::string text =
      "HTTP/1.1 " + std::to_string(res.status) + " " +
      std::string(http::obsolete_reason(http::int_to_status(static_cast<unsigned>(res.status)))) +
      "\r\n";
  for (const auto& [name, value] : res.headers) {
    // A line break inside a value would end the header early and let the rest pass as further
    // headers or body, so such a header is left out.
    if (!is_clean_header_text(name) || !is_clean_header_text(value)) continue;
    text += name + ": " + value + "\r\n";
  }
  text += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
  text += keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
  text += "\r\n";
  if (!head_only) text += res.body;
  return text;
}

}  // namespace

// State shared by the connections and the I/O and worker threads. The order of the members
// matters: the acceptor and timers are built from ioc and the pool from options, and destruction
// runs the other way, so the pool goes first and the counters outlast ioc.
struct HttpServer::Impl {
  Impl(HttpServerOptions opts, const RequestHandler& h)
      : options(std::move(opts)),
        handler(h),
        acceptor(net::make_strand(ioc)),
        stop_timer(acceptor.get_executor()),
        retry_timer(acceptor.get_executor()) {}

  // One open connection, counted against its client group until it closes.
  class Slot {
   public:
    Slot(Impl& server, std::string group) : server_(&server), group_(std::move(group)) {}
    ~Slot() {
      if (server_ != nullptr) server_->release(group_);
    }
    // The moved-from slot loses its server pointer, so its destructor does nothing and the
    // connection is given back exactly once.
    Slot(Slot&& other) noexcept
        : server_(std::exchange(other.server_, nullptr)), group_(std::move(other.group_)) {}
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    Slot& operator=(Slot&&) = delete;

   private:
    Impl* server_;
    std::string group_;
  };

  // Counts a new connection, or returns nothing when a limit is reached. A trusted peer skips the
  // group limit, since many clients may arrive through one proxy, but still counts towards the
  // total and its group. With a group limit of 2, a third connection from an untrusted group is
  // refused until one of the first two closes.
  std::optional<Slot> admit(const std::string& peer, bool trusted_peer) {
    const std::lock_guard lock(count_mutex);
    const std::string group = address_group(peer);
    if (total >= options.limits.max_total) return std::nullopt;
    if (!trusted_peer && per_group[group] >= options.limits.max_per_address) {
      // The lookup above inserts a zero entry for a new group; if the limit refuses it even so,
      // the entry must not stay behind.
      if (per_group[group] == 0) per_group.erase(group);
      return std::nullopt;
    }
    ++total;
    ++per_group[group];
    return Slot(*this, group);
  }

  void release(const std::string& group) {
    const std::lock_guard lock(count_mutex);
    --total;
    // Dropping empty groups keeps the map no larger than the number of open connections.
    if (--per_group[group] == 0) per_group.erase(group);
  }

  void accept();
  void begin_stop();
  void wait_for_answers(SteadyClock::time_point deadline);

  HttpServerOptions options;
  // Held by reference: the handler must outlive the server, including the workers that may still
  // be calling it.
  const RequestHandler& handler;
  // Empty for plain HTTP; accept() picks the session's stream type by it.
  std::optional<ssl::context> tls;
  int port = 0;

  // Declared before the I/O context: connections still queued in it at
  // destruction give their slots back here.
  std::mutex count_mutex;
  std::map<std::string, std::size_t> per_group;
  std::size_t total = 0;

  net::io_context ioc{kIoThreads};
  // The acceptor and the timers share one strand; stop() goes through it too.
  tcp::acceptor acceptor;
  net::steady_timer stop_timer;
  net::steady_timer retry_timer;
  // Raised in dispatch() and lowered when the write ends, from different connections' strands,
  // hence atomic. Shutdown waits for it to reach zero.
  std::atomic<int> answers_in_progress{0};
  std::atomic<bool> running{false};
  std::atomic<bool> stopping{false};
  // Requests that reach the database or hash a password run here.
  net::thread_pool workers{options.worker_threads};
};

namespace {

// One connection, over a plain or a TLS stream. Pending callbacks hold a shared_ptr to the
// session, so it lives as long as an operation is outstanding; when a step starts no further one,
// the session is destroyed, its socket closes and its slot is returned. One step follows another,
// so the members need no lock.
template <class Stream>
class Session : public std::enable_shared_from_this<Session<Stream>> {
 public:
  template <class... StreamArgs>
  Session(HttpServer::Impl& server, HttpServer::Impl::Slot slot, std::string peer,
          StreamArgs&&... stream_args)
      : server_(server),
        slot_(std::move(slot)),
        peer_(std::move(peer)),
        stream_(std::forward<StreamArgs>(stream_args)...),
        buffer_(kReadBufferBytes) {}

  // Must be called on an object already owned by a shared_ptr, because shared_from_this() throws
  // otherwise.
  void start() {
    if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
      read_head();
    } else {
      // The handshake counts against the first request's head deadline.
      lowest().expires_after(server_.options.limits.head_timeout);
      stream_.async_handshake(ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code ec) {
                                if (ec) return self->close();
                                self->read_head();
                              });
    }
  }

 private:
  beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }
  const ConnectionLimits& limits() const { return server_.options.limits; }

  void read_head() {
    // A Beast parser reads a single message, so a kept-alive connection needs a new one per
    // request. The buffer stays, as it may already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(limits().max_head_bytes));
    parser_->body_limit(limits().max_body_bytes);
    // A total deadline, however slowly the bytes trickle in.
    lowest().expires_after(limits().head_timeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                              self->on_head(ec);
                            });
  }

  void on_head(beast::error_code ec) {
    if (ec) return refuse_or_close(ec);
    const auto& head = parser_->get();
    const auto expect = head[http::field::expect];
    // Such a client holds its body back until it gets the interim answer; without it both sides
    // would wait until the body deadline. A request that is already complete needs none.
    if (beast::iequals(expect, "100-continue") && !parser_->is_done()) {
      lowest().expires_after(limits().write_timeout);
      net::async_write(stream_, net::buffer(kContinue, sizeof kContinue - 1),
                       [self = this->shared_from_this()](beast::error_code write_ec, std::size_t) {
                         if (write_ec) return self->close();
                         self->read_body();
                       });
      return;
    }
    read_body();
  }

  void read_body() {
    // A request without a body is complete after its head and goes straight on.
    if (parser_->is_done()) return dispatch();
    lowest().expires_after(limits().body_timeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                       if (ec) return self->refuse_or_close(ec);
                       self->dispatch();
                     });
  }

  // A request we cannot read to the end gets an envelope if the client can
  // still take one; a timeout or a vanished client just ends the connection.
  void refuse_or_close(const beast::error_code& ec) {
    int status = 0;
    if (ec == http::error::body_limit) {
      status = 413;
    } else if (is_parse_error(ec)) {
      status = 400;
    }
    if (status == 0) return close();
    HttpRequest partial;
    partial.remote_addr = peer_;
    // Before the head is complete there may be no usable method or target, so the handler then
    // gets just the client's address.
    if (parser_ && parser_->is_header_done()) {
      partial.method = std::string(parser_->get().method_string());
      partial.path = decode_url_part(split_target(std_view(parser_->get().target())).first, false);
    }
    const HttpResponse res = server_.handler.refuse(partial, status);
    // Not counted: dispatch() was not reached, so lowering answers_in_progress here would take it
    // below the true number. The connection is not kept, because the position of the next request
    // in the stream is unknown.
    write(serialize(res, false, false), false, false);
  }

  static std::pair<std::string_view, std::string_view> split_target(std::string_view target) {
    const auto question = target.find('?');
    if (question == std::string_view::npos) return {target, {}};
    return {target.substr(0, question), target.substr(question + 1)};
  }

  HttpRequest to_request(http::request<http::string_body>&& message) const {
    HttpRequest req;
    req.method = std::string(message.method_string());
    // The target is split before decoding, so an encoded "?" stays in the path: "/a%3Fb?c=1" gives
    // the path "/a?b" and the query "c=1".
    const auto [path, query] = split_target(std_view(message.target()));
    req.path = decode_url_part(path, false);
    parse_query(query, req.params);
    // The header may be sent on several lines; they are passed on in the order received, together
    // with the socket's peer, to work out the client's address.
    std::vector<std::string> forwarded_for;
    for (const auto& field : message) {
      req.headers.emplace(std::string(field.name_string()), std::string(field.value()));
      if (beast::iequals(field.name_string(), "X-Forwarded-For")) {
        forwarded_for.emplace_back(field.value());
      }
    }
    req.body = std::move(message.body());
    if (req.get_header_value("Content-Type").starts_with("application/x-www-form-urlencoded")) {
      parse_query(req.body, req.params);
    }
    req.remote_addr = server_.options.trusted_proxies.client_of(peer_, forwarded_for);
    return req;
  }

  // The handler may wait on the database: it runs on a worker, and the
  // answer comes back to this connection's strand to be written.
  void dispatch() {
    // Both values must be read before release() moves the message out of the parser.
    const bool keep_alive = parser_->get().keep_alive();
    const bool head_only = parser_->get().method() == http::verb::head;
    HttpRequest req = to_request(parser_->release());
    // No socket operation is pending while the worker runs, so the time spent in the handler is
    // not limited here; write() sets the next deadline.
    lowest().expires_never();
    ++server_.answers_in_progress;
    net::post(server_.workers, [self = this->shared_from_this(), req = std::move(req), keep_alive,
                                head_only]() mutable {
      std::string text = serialize(self->server_.handler.answer(req), head_only, keep_alive);
      // The stream may not be touched from a worker thread, so the finished text is posted back to
      // the connection's strand.
      net::post(self->stream_.get_executor(), [self, text = std::move(text), keep_alive]() mutable {
        self->write(std::move(text), keep_alive, true);
      });
    });
  }

  void write(std::string text, bool keep_alive, bool counted) {
    // async_write() does not copy the text, so it has to live in the session until the write
    // completes.
    out_ = std::move(text);
    lowest().expires_after(limits().write_timeout);
    net::async_write(
        stream_, net::buffer(out_),
        [self = this->shared_from_this(), keep_alive, counted](beast::error_code ec, std::size_t) {
          // Lowered before the error check, so that a client that vanished during the write does
          // not hold up a shutdown for the whole grace period.
          if (counted) --self->server_.answers_in_progress;
          if (ec) return self->close();
          if (!keep_alive || self->server_.stopping) return self->linger();
          self->read_head();
        });
  }

  // Half-closes and drops what the client still sends for a short while.
  void linger() {
    beast::error_code ignored;
    lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
    // Set once for the whole drain and not renewed per read, so a client that keeps sending cannot
    // stretch it.
    lowest().expires_after(kDrainTime);
    drain();
  }

  void drain() {
    // Reads below TLS: the bytes are thrown away, so there is no need to decrypt them.
    lowest().async_read_some(net::buffer(scratch_), [self = this->shared_from_this()](
                                                        beast::error_code ec, std::size_t n) {
      self->drained_ += n;
      if (ec || self->drained_ > kDrainBytes) return self->close();
      self->drain();
    });
  }

  void close() {
    beast::error_code ignored;
    lowest().socket().close(ignored);
  }

  static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";

  HttpServer::Impl& server_;
  HttpServer::Impl::Slot slot_;
  std::string peer_;
  Stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::string out_;
  std::array<char, 16 * 1024> scratch_{};
  std::size_t drained_ = 0;
};

}  // namespace

// Takes one connection and then calls itself again, so a single accept is pending at a time. The
// new socket gets a strand of its own, while this callback runs on the acceptor's.
void HttpServer::Impl::accept() {
  acceptor.async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
    // Closing the acceptor completes the pending accept with an error; returning here ends the
    // loop instead of retrying.
    if (stopping || !acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors, most likely: wait instead of spinning.
      retry_timer.expires_after(std::chrono::milliseconds(50));
      retry_timer.async_wait([this](beast::error_code) {
        if (!stopping) accept();
      });
      return;
    }
    // A client may be gone before its address can be read; that socket is dropped and accepting
    // goes on.
    beast::error_code peer_ec;
    const auto endpoint = socket.remote_endpoint(peer_ec);
    if (!peer_ec) {
      const std::string peer =
          canonical_ip(endpoint.address().to_string()).value_or(endpoint.address().to_string());
      if (auto slot = admit(peer, options.trusted_proxies.contains(peer))) {
        socket.set_option(tcp::no_delay(true), peer_ec);
        if (tls) {
          std::make_shared<Session<beast::ssl_stream<beast::tcp_stream>>>(
              *this, std::move(*slot), peer, std::move(socket), *tls)
              ->start();
        } else {
          std::make_shared<Session<beast::tcp_stream>>(*this, std::move(*slot), peer,
                                                       std::move(socket))
              ->start();
        }
      }
      // Over a limit: the socket closes as it goes out of scope.
    }
    accept();
  });
}

// Runs on the acceptor's strand, so it cannot overlap accept(). A repeated call, such as the
// destructor's after an explicit stop(), does nothing.
void HttpServer::Impl::begin_stop() {
  if (stopping) return;
  stopping = true;
  beast::error_code ignored;
  acceptor.close(ignored);
  retry_timer.cancel();
  wait_for_answers(SteadyClock::now() + kStopGrace);
}

// Checks the counter every 10 ms until it is zero or the deadline has passed, then stops ioc,
// which makes run() return. Idle kept-alive connections are not counted and so not waited for.
void HttpServer::Impl::wait_for_answers(SteadyClock::time_point deadline) {
  if (answers_in_progress == 0 || SteadyClock::now() >= deadline) {
    ioc.stop();
    return;
  }
  stop_timer.expires_after(std::chrono::milliseconds(10));
  stop_timer.async_wait([this, deadline](beast::error_code) { wait_for_answers(deadline); });
}

// Loads the TLS files and binds the port, and throws std::runtime_error if either fails. After
// this the system already queues incoming connections, but they are handled only once run() is
// called.
HttpServer::HttpServer(HttpServerOptions options, const RequestHandler& handler)
    : impl_(std::make_unique<Impl>(std::move(options), handler)) {
  Impl& s = *impl_;
  // Used in error texts; brackets keep an IPv6 address apart from the port, as in "[::1]:8080".
  const std::string where =
      (s.options.host.find(':') != std::string::npos ? "[" + s.options.host + "]"
                                                     : s.options.host) +
      ":" + std::to_string(s.options.port);
  if (s.options.tls) {
    s.tls.emplace(ssl::context::tls_server);
    SSL_CTX_set_min_proto_version(s.tls->native_handle(), TLS1_2_VERSION);
    beast::error_code ec;
    s.tls->use_certificate_chain_file(s.options.tls->first, ec);
    if (!ec) s.tls->use_private_key_file(s.options.tls->second, ssl::context::pem, ec);
    // Also catches a key that loads correctly but does not belong to the certificate.
    if (ec || SSL_CTX_check_private_key(s.tls->native_handle()) != 1) {
      throw std::runtime_error("cannot load the TLS certificate " + s.options.tls->first +
                               " or key " + s.options.tls->second);
    }
  }
  // A name (localhost) may stand for several addresses: the first one that
  // can be bound is served.
  beast::error_code ec;
  tcp::resolver resolver(s.ioc);
  const auto results = resolver.resolve(s.options.host, std::to_string(s.options.port),
                                        tcp::resolver::numeric_service, ec);
  if (ec || results.empty()) throw std::runtime_error("cannot listen on " + where);
  for (const auto& result : results) {
    beast::error_code ignored;
    // Closes what a failed earlier attempt left open. The error is reset per address, so after the
    // loop it tells whether the last one tried succeeded.
    s.acceptor.close(ignored);
    ec = {};
    s.acceptor.open(result.endpoint().protocol(), ec);
    // SO_REUSEADDR allows a quick restart; SO_REUSEPORT stays off so a second
    // notesvc cannot share the port silently.
    if (!ec) s.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) s.acceptor.bind(result.endpoint(), ec);
    if (!ec) s.acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (!ec) break;
  }
  if (ec) {
    throw std::runtime_error("cannot listen on " + where +
                             ": the port is in use or the address is not available here");
  }
  // Read back from the socket because a configured port of 0 lets the system choose one.
  s.port = s.acceptor.local_endpoint().port();
  s.accept();
}

// run() must have returned before this, as its threads use impl_. The join lets handlers already
// in the pool finish while the members they use still exist.
HttpServer::~HttpServer() {
  stop();
  impl_->workers.join();
}

int HttpServer::port() const { return impl_->port; }

// Blocks until begin_stop() has run its course. The caller's thread serves too, and the extra
// threads are joined before running turns false.
void HttpServer::run() {
  impl_->running = true;
  std::vector<std::thread> extra;
  for (int i = 1; i < kIoThreads; ++i) extra.emplace_back([this] { impl_->ioc.run(); });
  impl_->ioc.run();
  for (auto& thread : extra) thread.join();
  impl_->running = false;
}

// Returns at once and may be called from another thread, since the work is posted to the strand.
// If run() has not started yet, the request waits in the queue and takes effect when it does.
void HttpServer::stop() {
  net::post(impl_->acceptor.get_executor(), [impl = impl_.get()] { impl->begin_stop(); });
}

bool HttpServer::is_running() const { return impl_->running; }

}  // namespace notesvc
