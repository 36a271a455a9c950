// One page request on the wire: a libcurl transfer per hop, redirects
// followed here (inside the scope), the reply built from the final hop.
// Lives on one transfer thread from its first hop to its answer.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "bridge/resolver.h"
#include "relay/content_decoding.h"
#include "relay/curl_handles.h"
#include "relay/http_request.h"
#include "relay/proxy_settings.h"
#include "relay/response_head.h"
#include "relay/scope.h"
#include "relay/tls_trust.h"

namespace quorvi::relay {

// What every exchange of a relay shares; owned by the relay, read-only.
struct ExchangeSettings {
  UrlScope scope;
  TlsTrust trust;
  std::chrono::milliseconds connect_timeout;
  std::chrono::milliseconds read_timeout;
  int max_redirects;
  std::size_t max_header_fields;
  std::size_t max_header_bytes;
  std::size_t max_body_bytes;
};

class Exchange {
 public:
  Exchange(const ExchangeSettings& settings, HttpRequest request, ProxySettings proxy,
           bridge::Resolver resolver);
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // Gives the exchange a handle an earlier one used, reset, for its first
  // hop; without one the first hop makes its own.
  void adopt_handle(EasyHandle handle) { easy_ = std::move(handle); }
  // Takes the handle back once the exchange is answered, for a later one.
  EasyHandle release_handle() { return std::move(easy_); }

  // The configured transfer for the next hop, or nullptr when the exchange
  // has already been answered (e.g. its time limit ran out).
  CURL* begin_hop();
  // Called once the hop's transfer has left the multi handle. True when
  // another hop follows (a redirect); false once the page is answered.
  bool end_hop(CURLcode result);
  // True when the server has sent nothing for longer than the read limit.
  bool read_stalled(std::chrono::steady_clock::time_point now);
  // Answers the page after a stall; the transfer must be out of the multi.
  void fail_read_stalled();
  // Answers the page when the relay shuts down with the request unfinished.
  void cancel();
  // The last resort when handling this exchange threw: the page gets a
  // rejection (unless it has had its answer), the host goes on.
  void fail_unexpectedly(std::string_view what) noexcept;

 private:
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self);
  static int on_progress(void* self, curl_off_t download_total, curl_off_t download_now,
                         curl_off_t upload_total, curl_off_t upload_now);

  bool configure_hop(CURL* easy);
  // Checks the head that just ended; false with callback_failure_ set when
  // it announces a body over the limit.
  bool accept_head();
  bool follow_redirect();
  void finish();
  void reject(const std::string& text);

  const ExchangeSettings& settings_;
  HttpRequest request_;
  ProxySettings proxy_;
  bridge::Resolver resolver_;

  url::Url current_;
  int redirects_followed_ = 0;
  EasyHandle easy_;
  HeaderSlist header_lines_;
  std::string proxy_url_;
  char error_buffer_[CURL_ERROR_SIZE] = {};
  ResponseHead head_;
  // Set up when the hop's final head has ended.
  std::optional<BodyDecoder> body_;
  // A fault our callbacks found; it takes precedence over libcurl's code.
  std::optional<Error> callback_failure_;
  bool connected_ = false;
  std::chrono::steady_clock::time_point last_activity_;
  curl_off_t uploaded_ = 0;
};

}  // namespace quorvi::relay
