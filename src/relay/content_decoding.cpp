#include "relay/content_decoding.h"

#include <zlib.h>

#include <array>
#include <memory>

#include "relay/errors.h"

namespace quorvi::relay {
namespace {

struct InflateEnd {
  void operator()(z_stream* stream) const { inflateEnd(stream); }
};

std::optional<std::string> inflate_all(std::string& body, int window_bits) {
  z_stream stream{};
  if (inflateInit2(&stream, window_bits) != Z_OK) return failure::io("decoder unavailable");
  const std::unique_ptr<z_stream, InflateEnd> guard(&stream);

  std::string out;
  std::array<unsigned char, 16384> buffer{};
  std::size_t consumed = 0;
  while (true) {
    const std::size_t left = body.size() - consumed;
    const auto chunk = static_cast<uInt>(std::min<std::size_t>(left, 1U << 30));
    // zlib's interface is not const-correct; the input is only read.
    stream.next_in = reinterpret_cast<Bytef*>(body.data() + consumed);
    stream.avail_in = chunk;
    stream.next_out = buffer.data();
    stream.avail_out = static_cast<uInt>(buffer.size());
    const int status = inflate(&stream, Z_NO_FLUSH);
    consumed += chunk - stream.avail_in;
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - stream.avail_out);

    if (status == Z_STREAM_END) {
      // gzip allows several members one after another.
      if (window_bits > MAX_WBITS && consumed < body.size()) {
        if (inflateReset(&stream) != Z_OK) return failure::io("corrupt gzip stream");
        continue;
      }
      break;
    }
    if (status == Z_BUF_ERROR && consumed == body.size() && stream.avail_out != 0) {
      return failure::io("unexpected end of compressed body");
    }
    if (status != Z_OK && status != Z_BUF_ERROR) {
      return failure::io(stream.msg != nullptr ? stream.msg : "corrupt compressed body");
    }
  }
  body = std::move(out);
  return std::nullopt;
}

}  // namespace

BodyCoding body_coding(const ResponseHead& head) {
  for (const char* name : {"content-encoding", "transfer-encoding"}) {
    if (head.lists(name, "gzip")) return BodyCoding::Gzip;
  }
  for (const char* name : {"content-encoding", "transfer-encoding"}) {
    if (head.lists(name, "deflate")) return BodyCoding::Deflate;
  }
  return BodyCoding::Identity;
}

std::optional<std::string> decode_body(BodyCoding coding, std::string& body) {
  // An empty body (a 204, a HEAD-like answer) has nothing to decode.
  if (coding == BodyCoding::Identity || body.empty()) return std::nullopt;
  return inflate_all(body, coding == BodyCoding::Gzip ? MAX_WBITS + 16 : -MAX_WBITS);
}

}  // namespace quorvi::relay
