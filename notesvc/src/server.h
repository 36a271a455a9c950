#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "http_server.h"
#include "request_handler.h"
#include "service_context.h"

namespace notesvc {

struct ListenAddress {
  std::string host;  // without brackets, as the socket layer wants it
  int port = 0;      // 0 picks a free port
};
// "127.0.0.1:7345", "[::1]:7345", "localhost:7345"; nothing on failure.
std::optional<ListenAddress> parse_listen_address(std::string_view text);

// "http://127.0.0.1:7345" style origin, or nothing if the text is not one.
// A trailing slash is dropped.
std::optional<std::string> parse_public_url(std::string_view text);

struct TlsFiles {
  std::string cert_path;
  std::string key_path;
};

struct ServerOptions {
  ListenAddress listen{"127.0.0.1", 7345};
  std::optional<TlsFiles> tls;
  ServiceSettings settings;  // an empty public_url is derived from listen
  // Receives one line per request; none when empty.
  std::function<void(const std::string&)> request_log;
  ConnectionLimits limits;
  // Proxies whose X-Forwarded-For names the client (IP addresses).
  std::vector<std::string> trusted_proxies;
  // Where further connections of the pool are opened (--db); when empty the
  // service has only the connection it is given.
  std::string db_location;
  std::size_t db_connections = default_database_connections();
};

// A failure to start serving, with a message for the operator.
class StartError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The whole service on one listening socket. The constructor binds, so a
// port in use is reported before anything runs.
class NoteServer {
 public:
  // `db` is the first connection of the pool, opened (and migrated) by the
  // caller so that an unusable database is reported before anything listens.
  NoteServer(ServerOptions options, Database db);
  ~NoteServer();
  NoteServer(const NoteServer&) = delete;
  NoteServer& operator=(const NoteServer&) = delete;

  int port() const { return port_; }
  const std::string& public_url() const { return context_->settings.public_url; }

  // Serves until stop(); in-flight requests finish first.
  void run();
  // Safe from any thread; a stop before run() has begun is lost, so callers
  // that may race repeat it until run() returns.
  void stop();
  bool is_running() const { return server_->is_running(); }

 private:
  std::unique_ptr<ServiceContext> context_;
  std::unique_ptr<RequestHandler> handler_;
  std::unique_ptr<HttpServer> server_;
  int port_ = 0;
};

}  // namespace notesvc
