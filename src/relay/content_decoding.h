// Response body reading: gzip, or raw deflate (RFC 1951, no zlib wrapper),
// decoded as the bytes arrive and cut off at a size limit.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "relay/response_head.h"
#include "result/result.h"

namespace quorvi::relay {

enum class BodyCoding { Identity, Gzip, Deflate };

// From "content-encoding" and "transfer-encoding": gzip wins over deflate.
BodyCoding body_coding(const ResponseHead& head);

// Collects one body. Both the bytes received and the decoded bytes are
// bounded by `limit`: an endless body or a small stream that inflates
// without end fails as soon as it passes the limit, and nothing past that
// point is read or inflated.
class BodyDecoder {
 public:
  // `keep` false: the body is only counted (a redirect's body is dropped).
  BodyDecoder(BodyCoding coding, std::size_t limit, bool keep = true);
  ~BodyDecoder();
  BodyDecoder(BodyDecoder&&) noexcept;
  BodyDecoder& operator=(BodyDecoder&&) noexcept;

  // The next bytes as received; an error (the failure description) when the
  // data is corrupt or the body has grown past the limit.
  Result<void> add(std::string_view data);
  // The body has ended; an error when a compressed stream is unfinished.
  Result<void> finish();
  // The decoded body.
  std::string take() && { return std::move(decoded_); }

 private:
  Result<void> inflate_more(std::string_view data);

  struct Inflater;  // zlib's state
  BodyCoding coding_;
  std::size_t limit_;
  bool keep_;
  std::size_t received_ = 0;
  std::string decoded_;
  std::unique_ptr<Inflater> inflater_;
};

}  // namespace quorvi::relay
