#include "server.h"

#include <charconv>

#include "host_allow_list.h"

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

  handler_ = std::make_unique<RequestHandler>(
      *context_, HostAllowList(options.listen.host, context_->settings.public_url),
      std::move(options.request_log));
  server_->set_payload_max_length(kMaxBodyBytes);
  const auto forward = [handler = handler_.get()](const httplib::Request& req,
                                                  httplib::Response& res) {
    HttpRequest request;
    request.method = req.method;
    request.path = req.path;
    request.body = req.body;
    request.remote_addr = req.remote_addr;
    for (const auto& [name, value] : req.headers) request.headers.emplace(name, value);
    for (const auto& [name, value] : req.params) request.params.emplace(name, value);
    const HttpResponse response = handler->answer(request);
    res.status = response.status;
    for (const auto& [name, value] : response.headers) {
      if (name != "Content-Type") res.set_header(name, value);
    }
    res.set_content(response.body, response.get_header_value("Content-Type"));
  };
  // Every method and path goes to our router, which answers 404 and 405 itself.
  server_->Get(".*", forward);
  server_->Post(".*", forward);
  server_->Put(".*", forward);
  server_->Delete(".*", forward);
  server_->Patch(".*", forward);
  server_->Options(".*", forward);
  // Errors httplib raises itself (body too large, bad request line) still
  // answer with an envelope.
  server_->set_error_handler(httplib::Server::HandlerWithResponse(
      [handler = handler_.get()](const httplib::Request& req, httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        HttpRequest request;
        request.method = req.method;
        request.path = req.path;
        request.remote_addr = req.remote_addr;
        const HttpResponse response = handler->refuse(request, res.status);
        for (const auto& [name, value] : response.headers) {
          if (name != "Content-Type") res.set_header(name, value);
        }
        res.set_content(response.body, response.get_header_value("Content-Type"));
        return httplib::Server::HandlerResponse::Handled;
      }));
}

NoteServer::~NoteServer() { stop(); }

void NoteServer::run() { server_->listen_after_bind(); }

void NoteServer::stop() { server_->stop(); }

}  // namespace notesvc
