#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "client_address.h"
#include "request_handler.h"

namespace notesvc {

// How much a client may hold of the service, and for how long.
struct ConnectionLimits {
  // From the start of a request (or of the connection) to the end of its head.
  std::chrono::milliseconds head_timeout{std::chrono::seconds(10)};
  // From the end of the head to the end of the body.
  std::chrono::milliseconds body_timeout{std::chrono::seconds(30)};
  // For the client to take an answer.
  std::chrono::milliseconds write_timeout{std::chrono::seconds(30)};
  std::size_t max_per_address = 32;  // trusted proxies are exempt
  std::size_t max_total = 1000;
  std::size_t max_head_bytes = 16 * 1024;
  // A 10,000-byte note is at most ~60,000 bytes once JSON-escaped, so real
  // requests stay well below it.
  std::size_t max_body_bytes = 128 * 1024;
};

struct HttpServerOptions {
  std::string host;
  int port = 0;                                            // 0 picks a free port
  std::optional<std::pair<std::string, std::string>> tls;  // certificate, key
  ConnectionLimits limits;
  TrustedProxies trusted_proxies;
  // Threads that run the handler (which may wait on the database).
  std::size_t worker_threads = 8;
};

// An event-driven HTTP/1.1 server (Boost.Beast on Asio): a few I/O threads
// read and write every connection without blocking, and only complete
// requests reach the worker threads that run `handler`. A slow or idle
// client so holds a connection slot, never a thread.
class HttpServer {
 public:
  // Binds and listens; throws std::runtime_error with a text for the operator.
  HttpServer(HttpServerOptions options, const RequestHandler& handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int port() const;
  // Serves until stop(); requests already being answered finish first.
  void run();
  // Safe from any thread, also before run().
  void stop();
  bool is_running() const;

  struct Impl;  // the Asio side, known to http_server.cpp only

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace notesvc
