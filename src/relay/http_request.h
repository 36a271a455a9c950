// A request ready for the wire: method checked, query appended, headers
// completed. Built on the main thread, performed on a transfer thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "relay/request_record.h"
#include "result/result.h"
#include "url/url.h"

namespace quorvi::relay {

// "user-agent" when the page sets none.
inline constexpr std::string_view kUserAgent = "quorvi-relay/1";

struct HttpRequest {
  std::string method;     // upper case, a valid token, never CONNECT
  url::Url url;           // with the query pairs
  std::string reply_url;  // the normalised URL the page asked for, without them
  // Lower-case names, one entry per name. "host" is added per hop.
  NameValuePairs headers;
  std::optional<std::string> body;
  ResponseKind response_kind = ResponseKind::Json;
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

// `now` starts the record's overall time limit, if it has one. The error is
// the rejection text for a record that cannot become a request.
Result<HttpRequest> build_http_request(RequestRecord record,
                                       std::chrono::steady_clock::time_point now);

// The value of the "host" header for `url`: host, and the port unless it is
// the scheme's default.
std::string host_header_value(const url::Url& url);

}  // namespace quorvi::relay
