#pragma once

#include <functional>
#include <string>

#include "host_allow_list.h"
#include "http_message.h"
#include "router.h"
#include "service_context.h"

namespace notesvc {

// Everything between a parsed request and its answer, apart from the
// transport: the host check, the routes, the error envelopes, the headers
// every answer carries and the request log.
class RequestHandler {
 public:
  // `request_log` receives one line per answer; none when empty.
  RequestHandler(ServiceContext& context, std::function<void(const std::string&)> request_log);

  // Until set, only loopback names are served. Set before serving starts.
  void set_host_allow_list(HostAllowList hosts) { hosts_ = std::move(hosts); }

  // Thread-safe; may block on the database.
  HttpResponse answer(const HttpRequest& req) const;
  // The answer to a request the transport could not read to the end
  // (bad request line, body too large, ...): an envelope with `status`.
  HttpResponse refuse(const HttpRequest& partial, int status) const;

 private:
  void finish(const HttpRequest& req, HttpResponse& res) const;

  HostAllowList hosts_{"127.0.0.1", ""};
  Router router_;
  std::function<void(const std::string&)> request_log_;
};

}  // namespace notesvc
