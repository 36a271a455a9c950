/*
 * Turns a parsed request into a complete response. answer checks the Host header first, then lets
 * the router run a handler, and turns a refused host, an unmatched route or an escaped standard
 * exception into a JSON error envelope; refuse builds such an envelope without routing. Both end
 * in finish, which adds the common headers and logs the status and body size, so it has to run
 * once those are settled.
 */
#include "request_handler.h"

#include <chrono>
#include <ctime>
#include <exception>
#include <iostream>

#include "approval_page.h"
#include "envelope.h"
#include "http_api.h"
#include "log_text.h"

namespace notesvc {
namespace {

constexpr const char* kJsonType = "application/json; charset=utf-8";

void send_failure(HttpResponse& res, const ApiError& error) {
  res.status = error.http_status;
  res.set_content(failure_envelope(error).dump(), kJsonType);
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

RequestHandler::RequestHandler(ServiceContext& context,
                               std::function<void(const std::string&)> request_log)
    : request_log_(std::move(request_log)) {
  // Both fill the same router while the handler is being built; answer only reads it afterwards.
  register_api(router_, context);
  register_approval_page(router_, context);
}

HttpResponse RequestHandler::answer(const HttpRequest& req) const {
  HttpResponse res;
  // Before any route: a request for a host name we do not serve gets nothing else.
  if (!hosts_.allows(req.get_header_value("Host"))) {
    send_failure(res, api_errors::kUnknownHost);
  } else {
    try {
      switch (router_.dispatch(req, res)) {
        case Router::Outcome::kHandled:
          break;
        case Router::Outcome::kUnknownPath:
          send_failure(res, api_errors::kUnknownPath);
          break;
        case Router::Outcome::kWrongMethod:
          send_failure(res, api_errors::kMethodNotAllowed);
          break;
      }
    } catch (const std::exception& e) {
      // Handlers answer their own failures; this is the last resort.
      std::cerr << "notesvc: internal error on " << printable(req.path) << ": " << e.what() << '\n';
      // Drops whatever status, headers and body the handler had set before it threw, so that none
      // of it mixes with the error envelope.
      res = HttpResponse();
      send_failure(res, api_errors::kInternal);
    }
  }
  finish(req, res);
  return res;
}

HttpResponse RequestHandler::refuse(const HttpRequest& partial, int status) const {
  HttpResponse res;
  send_failure(res, error_for_status(status));
  finish(partial, res);
  return res;
}

void RequestHandler::finish(const HttpRequest& req, HttpResponse& res) const {
  res.set_header("Cache-Control", "no-store");
  res.set_header("X-Content-Type-Options", "nosniff");
  // Calling an empty std::function would throw, so it is tested first. The size logged is that of
  // the body as built, for HEAD too, although the server leaves that body out.
  if (request_log_) {
    // Path only: queries (tickets), headers (tokens) and bodies (passwords)
    // never reach the log.
    request_log_(utc_timestamp() + " " + printable(req.remote_addr) + " " + printable(req.method) +
                 " " + printable(req.path) + " " + std::to_string(res.status) + " " +
                 std::to_string(res.body.size()) + "B");
  }
}

}  // namespace notesvc
