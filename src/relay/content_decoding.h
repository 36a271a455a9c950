// Response body decoding: gzip, or raw deflate (RFC 1951, no zlib wrapper).
#pragma once

#include <optional>
#include <string>

#include "relay/response_head.h"

namespace quorvi::relay {

enum class BodyCoding { Identity, Gzip, Deflate };

// From "content-encoding" and "transfer-encoding": gzip wins over deflate.
BodyCoding body_coding(const ResponseHead& head);

// Decodes `body` in place; the failure description when the data is corrupt.
std::optional<std::string> decode_body(BodyCoding coding, std::string& body);

}  // namespace quorvi::relay
