#include "server.h"

#include <charconv>
#include <chrono>
#include <ctime>

#include "approval_page.h"
#include "envelope.h"
#include "host_allow_list.h"
#include "http_api.h"
#include "log_text.h"

namespace notesvc {
namespace {

// Upper bound for a request body. A 10,000-byte note is at most ~60,000
// bytes once JSON-escaped, so real requests stay well below it.
constexpr std::size_t kMaxBodyBytes = 128 * 1024;

std::optional<int> parse_port(std::string_view text) {
  int port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || port < 0 ||
      port > 65535) {
    return std::nullopt;
  }
  return port;
}

std::string url_host(const std::string& host) {
  if (host == "0.0.0.0" || host.empty()) return "127.0.0.1";
  if (host == "::") return "[::1]";
  if (host.find(':') != std::string::npos) return "[" + host + "]";
  return host;
}

std::string utc_timestamp() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  const std::size_t size = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return {text, size};
}

}  // namespace

std::optional<ListenAddress> parse_listen_address(std::string_view text) {
  std::string_view host;
  std::string_view port;
  if (text.starts_with("[")) {
    const auto close = text.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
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
  if (options.tls) {
    auto tls_server = std::make_unique<httplib::SSLServer>(options.tls->cert_path.c_str(),
                                                           options.tls->key_path.c_str());
    if (!tls_server->is_valid()) {
      throw StartError("cannot load the TLS certificate " + options.tls->cert_path + " or key " +
                       options.tls->key_path);
    }
    SSL_CTX_set_min_proto_version(tls_server->ssl_context(), TLS1_2_VERSION);
    server_ = std::move(tls_server);
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  // httplib's default turns on SO_REUSEPORT, which lets a second notesvc
  // share the port silently. SO_REUSEADDR alone still allows a quick restart.
  server_->set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  const std::string where =
      url_host(options.listen.host) + ":" + std::to_string(options.listen.port);
  if (options.listen.port == 0) {
    port_ = server_->bind_to_any_port(options.listen.host);
    if (port_ <= 0) throw StartError("cannot listen on " + where);
  } else {
    if (!server_->bind_to_port(options.listen.host, options.listen.port)) {
      throw StartError("cannot listen on " + where +
                       ": the port is in use or the address is not available here");
    }
    port_ = options.listen.port;
  }
  if (options.settings.public_url.empty()) {
    options.settings.public_url = std::string(options.tls ? "https" : "http") + "://" +
                                  url_host(options.listen.host) + ":" + std::to_string(port_);
  }
  context_ = std::make_unique<ServiceContext>(std::move(db), std::move(options.settings));

  // Before any route: a request for a host name we do not serve gets nothing else.
  server_->set_pre_routing_handler(
      [hosts = HostAllowList(options.listen.host, context_->settings.public_url)](
          const httplib::Request& req, httplib::Response& res) {
        if (hosts.allows(req.get_header_value("Host"))) {
          return httplib::Server::HandlerResponse::Unhandled;
        }
        res.status = api_errors::kUnknownHost.http_status;
        res.set_content(failure_envelope(api_errors::kUnknownHost).dump(),
                        "application/json; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
      });
  server_->set_payload_max_length(kMaxBodyBytes);
  server_->set_default_headers(
      {{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}});
  register_api(*server_, *context_);
  register_approval_page(*server_, *context_);
  if (options.request_log) {
    // Path only: queries (tickets), headers (tokens) and bodies (passwords)
    // never reach the log.
    server_->set_logger([log = std::move(options.request_log)](const httplib::Request& req,
                                                               const httplib::Response& res) {
      log(utc_timestamp() + " " + printable(req.remote_addr) + " " + printable(req.method) + " " +
          printable(req.path) + " " + std::to_string(res.status) + " " +
          std::to_string(res.body.size()) + "B");
    });
  }
}

NoteServer::~NoteServer() { stop(); }

void NoteServer::run() { server_->listen_after_bind(); }

void NoteServer::stop() { server_->stop(); }

}  // namespace notesvc
