// Rejection texts of the relay. Every failure reaches the page as one of
// these texts; causes are chained after ": ".
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace quorvi::relay {

// A failure of the HTTP exchange, `failure` repeated as its own cause.
std::string network_error(std::string_view failure);

// Descriptions of exchange failures (the `failure` above).
namespace failure {
inline constexpr std::string_view kConnectNotSupported = "CONNECT is not supported";
inline constexpr std::string_view kTooManyRedirections = "Too many redirections";
inline constexpr std::string_view kMissingLocation =
    "InvalidResponse: missing or invalid location header";
inline constexpr std::string_view kInvalidRedirectUrl = "InvalidResponse: invalid redirection url";
inline constexpr std::string_view kInvalidStatusLine = "InvalidResponse: invalid status line";
inline constexpr std::string_view kInvalidStatusCode = "InvalidResponse: invalid status code";
inline constexpr std::string_view kInvalidHeader = "InvalidResponse: invalid header";
inline constexpr std::string_view kInvalidChunkSize = "InvalidResponse: invalid chunk size";
inline constexpr std::string_view kInvalidChunk = "InvalidResponse: invalid chunk";
inline constexpr std::string_view kInvalidContentLength = "InvalidResponse: invalid content length";

// An answer bigger than the relay accepts (bytes: the limit).
std::string body_too_large(std::size_t limit);
std::string headers_too_large(std::size_t limit);
// Something that should never happen went wrong while the request ran; the
// call is answered with this instead of the fault taking the host down.
std::string internal(std::string_view description);

std::string io(std::string_view description);
std::string tls(std::string_view description);
std::string json(std::string_view description);
// `status` is the proxy's answer to CONNECT, e.g. 403.
std::string proxy_connect(long status);
}  // namespace failure

// Texts of requests refused before anything is sent.
std::string out_of_scope(std::string_view normalised_url);
inline constexpr std::string_view kClientNotFound = "http client dropped or not initialized";
inline constexpr std::string_view kInvalidMethod = "invalid HTTP method";
std::string invalid_header(std::string_view name, std::string_view value);
std::string invalid_url(std::string_view url_text, std::string_view reason);

// Texts for members of the call's records that have the wrong shape.
std::string missing_field(std::string_view name);
std::string invalid_type(const nlohmann::json& found, std::string_view expected);
std::string invalid_value(const nlohmann::json& found, std::string_view expected);
std::string unknown_variant(std::string_view found, std::string_view expected);

// `text` in double quotes with backslash escapes for quotes, backslashes and
// control characters.
std::string quote_text(std::string_view text);

// "403 Forbidden" for 403; just the number for a code without a known phrase.
std::string status_text(long status);

}  // namespace quorvi::relay
