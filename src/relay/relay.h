// The built-in HTTP service group: "createClient", "httpRequest" and
// "dropClient", answered through the call's resolver.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/resolver.h"
#include "relay/client_table.h"
#include "relay/curl_handles.h"
#include "relay/exchange.h"
#include "relay/scope.h"
#include "relay/transfer_loop.h"

namespace quorvi::relay {

// The group name the page puts in `__hostModule`.
inline constexpr std::string_view kServiceGroup = "http";

struct RelayOptions {
  std::chrono::milliseconds connect_timeout{30000};
  // Longest silence of the server while a response is read.
  std::chrono::milliseconds read_timeout{30000};
  int max_redirects = 5;
  std::size_t max_header_fields = 100;
  // Everything received for one head (status line, fields, interim heads,
  // trailers). The note service sends a few hundred bytes.
  std::size_t max_header_bytes = 64 * 1024;
  // A body, both as received and after gzip/deflate decoding. A list of
  // 1,000 notes of 10,000 bytes is about 10 MB. docs/ROBUSTNESS.md.
  std::size_t max_body_bytes = 16 * 1024 * 1024;
  // Test builds only: one more CA file to trust besides the system store.
  std::string extra_ca_file;
  // Transfer threads; each runs any number of requests at once.
  std::size_t workers = 2;
  // Test builds only: proxies apply to loopback hosts too, so the proxy
  // tests can reach their loopback servers through one. The host never
  // sends a loopback request through a proxy.
  bool proxy_loopback = false;
};

class Relay {
 public:
  Relay(UrlScope scope, RelayOptions options);
  // Stops the transfer threads; unfinished requests are answered as canceled.
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // One operation record (`message`). Called on the main thread; returns at
  // once, the answer arrives through `resolver` from any thread. Never
  // throws: an unexpected fault rejects this call alone.
  void dispatch(const nlohmann::json& message, bridge::Resolver resolver) noexcept;

 private:
  void route(const nlohmann::json& message, bridge::Resolver& resolver);
  void create_client(const nlohmann::json& message, bridge::Resolver& resolver);
  void drop_client(const nlohmann::json& message, bridge::Resolver& resolver);
  void http_request(const nlohmann::json& message, bridge::Resolver& resolver);
  // The loop for the next request; starts libcurl and the loops the first
  // time, so a host that sends nothing never loads them.
  TransferLoop& next_loop();

  // libcurl's set-up and the transfer threads, in that order.
  struct Engine {
    CurlGlobal curl_global;
    std::vector<std::unique_ptr<TransferLoop>> loops;
  };

  ExchangeSettings settings_;
  ClientTable clients_;
  std::size_t workers_;
  bool proxy_loopback_;
  std::once_flag engine_started_;
  std::unique_ptr<Engine> engine_;  // after settings_: its exchanges use it
  std::atomic<std::size_t> next_loop_{0};
};

}  // namespace quorvi::relay
