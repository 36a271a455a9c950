/*
 * Parses the listen address and public origin, then builds the service in layers: the context, the
 * handler that refers to it, and the HTTP server that refers to the handler. The real port is
 * known only once the server is bound, so a derived public URL and the host allow list are set
 * after that and before run(). Bad proxy entries and runtime errors from the server's construction
 * surface as StartError.
 */
#include "server.h"

#include <algorithm>
#include <charconv>

#include "host_allow_list.h"

namespace notesvc {
namespace {

std::optional<int> parse_port(std::string_view text) {
  int port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  // The whole text must be a number: "80x" stops early, "99999999999" sets ec, and "-1" and
  // "70000" parse but fail the range check. 0 passes and means a free port.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || port < 0 ||
      port > 65535) {
    return std::nullopt;
  }
  return port;
}

// Wildcard addresses are replaced by loopback, since a URL needs a host one can connect to. "::"
// is tested before the general colon case, which would otherwise yield "[::]".
std::string url_host(const std::string& host) {
  if (host == "0.0.0.0" || host.empty()) return "127.0.0.1";
  if (host == "::") return "[::1]";
  if (host.find(':') != std::string::npos) return "[" + host + "]";
  return host;
}

}  // namespace

std::optional<ListenAddress> parse_listen_address(std::string_view text) {
  std::string_view host;
  std::string_view port;
  if (text.starts_with("[")) {
    const auto close = text.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    // In "[::1]:7345" close is 4, so the host is the 3 characters from 1, "::1", and the port
    // starts at 6.
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return std::nullopt;  // IPv6 needs brackets
  }
  const auto number = parse_port(port);
  if (host.empty() || !number) return std::nullopt;
  return ListenAddress{std::string(host), *number};
}

std::optional<std::string> parse_public_url(std::string_view text) {
  if (text.ends_with("/")) text.remove_suffix(1);
  std::string_view rest;
  if (text.starts_with("https://")) {
    rest = text.substr(8);
  } else if (text.starts_with("http://")) {
    rest = text.substr(7);
  } else {
    return std::nullopt;
  }
  if (rest.empty()) return std::nullopt;
  for (const char c : rest) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
    if (!ok) return std::nullopt;  // no path, query, user info or spaces
  }
  return std::string(text);
}

NoteServer::NoteServer(ServerOptions options, Database db) {
  HttpServerOptions http;
  http.host = options.listen.host;
  http.port = options.listen.port;
  if (options.tls) http.tls = {options.tls->cert_path, options.tls->key_path};
  http.limits = options.limits;
  // Every connection of the pool can be busy at once; hashing a password
  // needs a thread too.
  http.worker_threads = std::max<std::size_t>(8, options.db_connections);
  try {
    http.trusted_proxies = TrustedProxies(options.trusted_proxies);
  } catch (const std::invalid_argument& e) {
    throw StartError(std::string("--trusted-proxy: ") + e.what());
  }
  // The context and the handler exist before the socket listens; the public
  // URL, which may name the port, is filled in once it is known.
  DatabasePool::Opener open_more;
  if (!options.db_location.empty()) {
    // The location is copied because the opener outlives options. The caller's first connection
    // has already migrated the schema, so later ones skip that.
    open_more = [location = options.db_location] {
      return Database::open_location(location, SchemaCheck::kAlreadyCurrent);
    };
  }
  context_ = std::make_unique<ServiceContext>(std::move(db), std::move(open_more),
                                              options.db_connections, std::move(options.settings));
  handler_ = std::make_unique<RequestHandler>(*context_, std::move(options.request_log));
  try {
    server_ = std::make_unique<HttpServer>(std::move(http), *handler_);
  } catch (const std::runtime_error& e) {
    throw StartError(e.what());
  }
  port_ = server_->port();
  if (context_->settings.public_url.empty()) {
    context_->settings.public_url = std::string(options.tls ? "https" : "http") + "://" +
                                    url_host(options.listen.host) + ":" + std::to_string(port_);
  }
  handler_->set_host_allow_list(HostAllowList(options.listen.host, context_->settings.public_url));
}

NoteServer::~NoteServer() {
  // The HTTP server goes first: its workers may still hold the handler.
  server_.reset();
}

void NoteServer::run() { server_->run(); }

void NoteServer::stop() { server_->stop(); }

}  // namespace notesvc
