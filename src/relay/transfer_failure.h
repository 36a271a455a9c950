// Turns a failed libcurl transfer into the description of the failure.
#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>

namespace quorvi::relay {

struct TransferFacts {
  CURLcode code = CURLE_OK;
  std::string_view error_buffer;  // libcurl's detailed message, may be empty
  long os_errno = 0;              // the last system error libcurl saw
  long proxy_connect_status = 0;  // the proxy's answer to CONNECT, 0 if none
  bool connected = false;         // the connection (and TLS) was set up
  bool deadline_passed = false;   // the request's own time limit ran out
};

// "Io Error: ...", "Tls Error: ...", "InvalidResponse: ...", "Proxy CONNECT
// error: ..."; never empty.
std::string describe_transfer_failure(const TransferFacts& facts);

}  // namespace quorvi::relay
