/*
 * Picks one text for a failed transfer, and the order of the checks decides which cause wins. A
 * refused proxy CONNECT comes first, then TLS codes, then the remaining curl codes. Malformed
 * answers are told apart by searching libcurl's message, while network errors prefer the operating
 * system's wording. Nothing is kept between calls, and the result owns its text, so the views in
 * the facts need only last for the call.
 */
#include "relay/transfer_failure.h"

#include <cerrno>
#include <system_error>

#include "relay/errors.h"

namespace quorvi::relay {
namespace {

bool mentions(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

std::string detail(const TransferFacts& facts) {
  if (!facts.error_buffer.empty()) return std::string(facts.error_buffer);
  return curl_easy_strerror(facts.code);
}

std::string system_description(const TransferFacts& facts) {
  // Zero means no system error was recorded, so libcurl's own text stands in.
  if (facts.os_errno != 0) {
    return std::error_code(static_cast<int>(facts.os_errno), std::system_category()).message();
  }
  return detail(facts);
}

// A code missing from this list falls through to the caller's switch, where its default reports an
// I/O error.
bool is_tls_failure(CURLcode code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
      return true;
    default:
      return false;
  }
}

// libcurl reports malformed answers with a message, not a code of its own.
std::string malformed_response(std::string_view message) {
  if (mentions(message, "Content-Length")) return std::string(failure::kInvalidContentLength);
  // Tested before "chunk", since a message holding both words would otherwise be reported as the
  // more general chunk error.
  if (mentions(message, "hexadecimal")) return std::string(failure::kInvalidChunkSize);
  if (mentions(message, "chunk")) return std::string(failure::kInvalidChunk);
  if (mentions(message, "response code")) return std::string(failure::kInvalidStatusCode);
  if (mentions(message, "header") || mentions(message, "Header")) {
    return std::string(failure::kInvalidHeader);
  }
  return std::string(failure::kInvalidStatusLine);
}

}  // namespace

std::string describe_transfer_failure(const TransferFacts& facts) {
  // A status of 407 ends here; 200 means the tunnel opened, so the cause is looked for further on.
  if (facts.proxy_connect_status != 0 &&
      (facts.proxy_connect_status < 200 || facts.proxy_connect_status > 299)) {
    return failure::proxy_connect(facts.proxy_connect_status);
  }
  if (is_tls_failure(facts.code)) return failure::tls(detail(facts));

  switch (facts.code) {
    case CURLE_OPERATION_TIMEDOUT:
      // Tested first, so a request whose own limit runs out while still connecting reads "request
      // timed out".
      if (facts.deadline_passed) return failure::io("request timed out");
      if (!facts.connected) return failure::io("connection timed out");
      return failure::io("timed out");
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_BAD_CONTENT_ENCODING:
      return malformed_response(detail(facts));
    case CURLE_RECV_ERROR:
      // Only these words mark a receive error as a malformed answer; an empty buffer counts as a
      // network failure.
      if (mentions(facts.error_buffer, "chunked-encoding") ||
          mentions(facts.error_buffer, "Content-Length")) {
        return malformed_response(facts.error_buffer);
      }
      return failure::io(system_description(facts));
    case CURLE_PARTIAL_FILE:
      return failure::io("unexpected end of file");
    case CURLE_GOT_NOTHING:
      return failure::io("connection closed before message completed");
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      // The system error is passed over here, even when set, in favour of libcurl's message.
      return failure::io(detail(facts));
    default:
      return failure::io(system_description(facts));
  }
}

}  // namespace quorvi::relay
