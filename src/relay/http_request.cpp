#include "relay/http_request.h"

#include <algorithm>

#include "relay/errors.h"
#include "text/ascii.h"

namespace quorvi::relay {
namespace {

// Header list with one entry per (lower-case) name.
class HeaderList {
 public:
  void set(std::string name, std::string value) {
    if (auto it = find(name); it != headers_.end()) {
      it->second = std::move(value);
    } else {
      headers_.emplace_back(std::move(name), std::move(value));
    }
  }
  void set_if_absent(std::string name, std::string value) {
    if (!contains(name)) headers_.emplace_back(std::move(name), std::move(value));
  }
  void remove(std::string_view name) {
    std::erase_if(headers_, [&](const auto& header) { return header.first == name; });
  }
  bool contains(std::string_view name) const {
    return std::any_of(headers_.begin(), headers_.end(),
                       [&](const auto& header) { return header.first == name; });
  }
  NameValuePairs take() && { return std::move(headers_); }

 private:
  NameValuePairs::iterator find(std::string_view name) {
    return std::find_if(headers_.begin(), headers_.end(),
                        [&](const auto& header) { return header.first == name; });
  }
  NameValuePairs headers_;
};

}  // namespace

std::string host_header_value(const url::Url& url) {
  std::string value = url.host;
  if (url.port) value += ":" + std::to_string(*url.port);
  return value;
}

Result<HttpRequest> build_http_request(RequestRecord record,
                                       std::chrono::steady_clock::time_point now) {
  HttpRequest request;
  request.method = text::ascii_upper(record.method);
  if (!is_token(request.method)) return Error{std::string(kInvalidMethod)};
  if (request.method == "CONNECT") return Error{network_error(failure::kConnectNotSupported)};

  request.reply_url = record.url.href;
  request.url = std::move(record.url);
  url::append_query_pairs(request.url, record.query);

  HeaderList headers;
  for (auto& [name, value] : record.headers) headers.set(text::ascii_lower(name), std::move(value));

  // HEAD carries no body: neither the body nor its length or default type
  // goes out (a length would leave the server waiting for bytes never sent).
  if (record.body && request.method != "HEAD") {
    if (record.body->default_content_type) {
      headers.set_if_absent("content-type", *record.body->default_content_type);
    }
    request.body = std::move(record.body->bytes);
  }

  headers.set("connection", "close");
  headers.set("accept-encoding", "gzip, deflate");
  if (request.body) {
    headers.set("content-length", std::to_string(request.body->size()));
  } else {
    // A length without a body would leave the server waiting for it.
    headers.remove("content-length");
  }
  headers.set_if_absent("accept", "*/*");
  headers.set_if_absent("user-agent", std::string(kUserAgent));
  // "host" depends on the hop; the transfer sets it for each URL.
  headers.remove("host");
  request.headers = std::move(headers).take();

  request.response_kind = record.response_kind;
  if (record.timeout) {
    request.deadline =
        now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(*record.timeout);
  }
  return request;
}

}  // namespace quorvi::relay
