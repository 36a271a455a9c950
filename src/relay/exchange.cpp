#include "relay/exchange.h"

#include "relay/errors.h"
#include "relay/response_record.h"
#include "relay/transfer_failure.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace quorvi::relay {
namespace {

using Clock = std::chrono::steady_clock;

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A proxy URL libcurl reaches over TLS; without a scheme it is plain HTTP.
bool uses_tls(std::string_view proxy_url) {
  return text::starts_with_ignoring_case(proxy_url, "https:");
}

long as_curl_ms(std::chrono::milliseconds duration) {
  return static_cast<long>(std::max<std::chrono::milliseconds::rep>(duration.count(), 1));
}

}  // namespace

Exchange::Exchange(const ExchangeSettings& settings, HttpRequest request, ProxySettings proxy,
                   bridge::Resolver resolver)
    : settings_(settings),
      request_(std::move(request)),
      proxy_(std::move(proxy)),
      resolver_(std::move(resolver)),
      current_(request_.url),
      head_(settings.max_header_fields, settings.max_header_bytes) {}

CURL* Exchange::begin_hop() {
  const auto now = Clock::now();
  if (request_.deadline && now >= *request_.deadline) {
    reject(network_error(failure::io("request timed out")));
    return nullptr;
  }
  if (current_.scheme != "http" && current_.scheme != "https") {
    reject(network_error(failure::io("unsupported URL scheme " + quote_text(current_.scheme))));
    return nullptr;
  }
  if (!easy_) {
    easy_.reset(curl_easy_init());
  } else if (redirects_followed_ > 0) {
    // A redirect's hop starts over on the handle of the hop before it.
    curl_easy_reset(easy_.get());
  }
  if (!easy_) {
    reject(network_error(failure::io("cannot start a transfer")));
    return nullptr;
  }
  head_ = ResponseHead(settings_.max_header_fields, settings_.max_header_bytes);
  body_.reset();
  callback_failure_.reset();
  connected_ = false;
  uploaded_ = 0;
  last_activity_ = now;
  error_buffer_[0] = '\0';
  if (!configure_hop(easy_.get())) {
    reject(network_error(failure::io("cannot set up the transfer")));
    return nullptr;
  }
  return easy_.get();
}

bool Exchange::configure_hop(CURL* easy) {
  bool ok = true;
  const auto set = [&](CURLoption option, auto value) {
    ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK;
  };

  set(CURLOPT_ERRORBUFFER, error_buffer_);
  // The text that passed the scope check is exactly what libcurl gets.
  const std::string url_text = url::serialize_url(current_, /*exclude_fragment=*/true);
  set(CURLOPT_URL, url_text.c_str());
  set(CURLOPT_PATH_AS_IS, 1L);
  set(CURLOPT_PROTOCOLS_STR, current_.scheme.c_str());
  set(CURLOPT_REDIR_PROTOCOLS_STR, current_.scheme.c_str());
  // Redirects are followed here, hop by hop, so each target is scope-checked.
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_FRESH_CONNECT, 1L);
  set(CURLOPT_FORBID_REUSE, 1L);
  set(CURLOPT_NOSIGNAL, 1L);
  // Handles are reused, and a reset keeps TLS sessions: none is kept, so
  // every hop verifies its server as a new handle would.
  set(CURLOPT_SSL_SESSIONID_CACHE, 0L);
  set(CURLOPT_HTTP09_ALLOWED, 0L);
  // Bodies are decoded by us (gzip and raw deflate); libcurl only de-chunks.
  set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
  set(CURLOPT_HTTP_TRANSFER_DECODING, 1L);
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_CONNECTTIMEOUT_MS, as_curl_ms(settings_.connect_timeout));
  if (request_.deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*request_.deadline - Clock::now());
    set(CURLOPT_TIMEOUT_MS, as_curl_ms(left));
  }

  // Our own reading of the proxy variables: libcurl's would differ (it
  // ignores upper-case HTTP_PROXY), so it gets explicit values.
  proxy_url_ = proxy_for(proxy_, current_);
  set(CURLOPT_PROXY, proxy_url_.c_str());
  set(CURLOPT_NOPROXY, "");
  // A plain hop through no TLS proxy has nothing to verify: the store is
  // neither loaded nor handed over for it.
  if (current_.scheme != "http" || uses_tls(proxy_url_)) settings_.trust.apply(easy);

  if (request_.method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else if (request_.body) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body->size()));
    set(CURLOPT_POSTFIELDS, request_.body->data());
  } else {
    set(CURLOPT_HTTPGET, 1L);
  }
  set(CURLOPT_CUSTOMREQUEST, request_.method.c_str());

  header_lines_.reset();
  bool has_content_type = false;
  for (const auto& [name, value] : request_.headers) {
    has_content_type = has_content_type || name == "content-type";
    // "name;" is libcurl's way of sending a header with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    append_header(header_lines_, line.c_str());
  }
  append_header(header_lines_, ("host: " + host_header_value(current_)).c_str());
  // Headers libcurl would otherwise add on its own, only ever to a request
  // that sends a body; without one each line is only more for libcurl to scan.
  if (request_.body) {
    append_header(header_lines_, "expect:");
    if (!has_content_type) append_header(header_lines_, "content-type:");
  }
  set(CURLOPT_HTTPHEADER, header_lines_.get());

  set(CURLOPT_HEADERFUNCTION, &Exchange::on_header);
  set(CURLOPT_HEADERDATA, this);
  set(CURLOPT_WRITEFUNCTION, &Exchange::on_body);
  set(CURLOPT_WRITEDATA, this);
  set(CURLOPT_XFERINFOFUNCTION, &Exchange::on_progress);
  set(CURLOPT_XFERINFODATA, this);
  set(CURLOPT_NOPROGRESS, 0L);
  return ok;
}

std::size_t Exchange::on_header(char* data, std::size_t size, std::size_t count, void* self) {
  auto& exchange = *static_cast<Exchange*>(self);
  const std::size_t length = size * count;
  exchange.last_activity_ = Clock::now();
  if (exchange.callback_failure_) return 0;
  // Nothing may unwind through libcurl: a fault here fails this request.
  try {
    const bool was_complete = exchange.head_.complete();
    if (auto added = exchange.head_.add_line(std::string_view(data, length)); !added) {
      exchange.callback_failure_ = std::move(added).error();
      return 0;  // stops the transfer
    }
    if (!was_complete && exchange.head_.complete() && !exchange.accept_head()) return 0;
  } catch (const std::exception& error) {
    exchange.callback_failure_ = Error{failure::internal(error.what())};
    return 0;
  }
  return length;
}

bool Exchange::accept_head() {
  const long status = head_.status();
  const bool head_request = request_.method == "HEAD";
  // Statuses and methods whose answer has no body, whatever it declares.
  const bool bodyless = head_request || status == 204 || status == 304;
  if (!bodyless) {
    if (const auto length = head_.content_length(); length && *length > settings_.max_body_bytes) {
      // Not worth reading: it could only end over the limit.
      callback_failure_ = Error{failure::body_too_large(settings_.max_body_bytes)};
      return false;
    }
  }
  // The body of a redirect is read and dropped, but counted all the same.
  body_.emplace(body_coding(head_), settings_.max_body_bytes, !is_redirect(status));
  return true;
}

std::size_t Exchange::on_body(char* data, std::size_t size, std::size_t count, void* self) {
  auto& exchange = *static_cast<Exchange*>(self);
  const std::size_t length = size * count;
  exchange.last_activity_ = Clock::now();
  if (exchange.callback_failure_) return 0;
  try {
    if (!exchange.body_) {
      exchange.callback_failure_ = Error{std::string(failure::kInvalidStatusLine)};
      return 0;
    }
    if (auto added = exchange.body_->add(std::string_view(data, length)); !added) {
      exchange.callback_failure_ = std::move(added).error();
      return 0;
    }
  } catch (const std::exception& error) {
    exchange.callback_failure_ = Error{failure::internal(error.what())};
    return 0;
  }
  return length;
}

int Exchange::on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t upload_now) {
  auto& exchange = *static_cast<Exchange*>(self);
  if (upload_now != exchange.uploaded_) {
    exchange.uploaded_ = upload_now;
    exchange.last_activity_ = Clock::now();
  }
  return 0;
}

bool Exchange::read_stalled(std::chrono::steady_clock::time_point now) {
  if (!easy_) return false;
  if (!connected_) {
    // Until the connection (and TLS) is up, the connect limit applies.
    curl_off_t pretransfer = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    if (pretransfer == 0) return false;
    connected_ = true;
    if (last_activity_ < now) last_activity_ = now;
    return false;
  }
  return now - last_activity_ > settings_.read_timeout;
}

void Exchange::fail_read_stalled() {
  reject(network_error(failure::io("timed out reading from the connection")));
}

void Exchange::cancel() { reject(network_error(failure::io("operation canceled"))); }

bool Exchange::end_hop(CURLcode result) {
  if (callback_failure_) {
    reject(network_error(callback_failure_->text));
    return false;
  }
  if (result == CURLE_OUT_OF_MEMORY && !head_.complete()) {
    // How libcurl refuses a header line over its own bound (100 kB), which
    // ends the head before ours for all the lines can.
    reject(network_error(failure::headers_too_large(settings_.max_header_bytes)));
    return false;
  }
  if (result != CURLE_OK) {
    TransferFacts facts;
    facts.code = result;
    facts.error_buffer = error_buffer_;
    curl_easy_getinfo(easy_.get(), CURLINFO_OS_ERRNO, &facts.os_errno);
    curl_easy_getinfo(easy_.get(), CURLINFO_HTTP_CONNECTCODE, &facts.proxy_connect_status);
    curl_off_t pretransfer = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    facts.connected = pretransfer > 0;
    facts.deadline_passed = request_.deadline.has_value() &&
                            Clock::now() + std::chrono::milliseconds(5) >= *request_.deadline;
    reject(network_error(describe_transfer_failure(facts)));
    return false;
  }
  if (!head_.complete()) {
    reject(network_error(failure::kInvalidStatusLine));
    return false;
  }
  if (is_redirect(head_.status())) return follow_redirect();
  finish();
  return false;
}

bool Exchange::follow_redirect() {
  if (redirects_followed_ >= settings_.max_redirects) {
    reject(network_error(failure::kTooManyRedirections));
    return false;
  }
  const auto location = head_.last_value("location");
  if (!location || location->empty()) {
    reject(network_error(failure::kMissingLocation));
    return false;
  }
  auto target = url::parse_url(text::utf8_lossy(*location), &current_);
  if (!target) {
    reject(network_error(failure::kInvalidRedirectUrl));
    return false;
  }
  url::Url& next = *target;
  if (!settings_.scope.allows(next.href)) {
    reject(out_of_scope(next.href));
    return false;
  }
  current_ = std::move(next);
  ++redirects_followed_;
  return true;
}

void Exchange::finish() {
  std::string body;
  if (body_) {
    if (auto finished = body_->finish(); !finished) {
      reject(network_error(finished.error().text));
      return;
    }
    body = std::move(*body_).take();
    body_.reset();
  }
  auto record =
      build_response_record(request_.reply_url, head_, std::move(body), request_.response_kind);
  if (!record) {
    reject(record.error().text);
  } else {
    resolver_.respond(*record);
  }
}

void Exchange::reject(const std::string& text) { resolver_.reject(nlohmann::json(text)); }

void Exchange::fail_unexpectedly(std::string_view what) noexcept {
  try {
    body_.reset();  // whatever it holds is of no use now, and may be large
    reject(network_error(failure::internal(what)));
  } catch (...) {
    // Not even the rejection could be built (out of memory): the page's
    // call stays unanswered, but the host keeps serving the others.
  }
}

}  // namespace quorvi::relay
