#include "relay/content_decoding.h"

#include <zlib.h>

#include <algorithm>
#include <array>

#include "relay/errors.h"

namespace quorvi::relay {

struct BodyDecoder::Inflater {
  explicit Inflater(int window_bits) : ready(inflateInit2(&stream, window_bits) == Z_OK) {}
  ~Inflater() {
    if (ready) inflateEnd(&stream);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  z_stream stream{};
  bool ready;
  // The current stream (a gzip member, or the one deflate stream) has ended.
  bool ended = false;
};

BodyCoding body_coding(const ResponseHead& head) {
  for (const char* name : {"content-encoding", "transfer-encoding"}) {
    if (head.lists(name, "gzip")) return BodyCoding::Gzip;
  }
  for (const char* name : {"content-encoding", "transfer-encoding"}) {
    if (head.lists(name, "deflate")) return BodyCoding::Deflate;
  }
  return BodyCoding::Identity;
}

BodyDecoder::BodyDecoder(BodyCoding coding, std::size_t limit, bool keep)
    : coding_(coding), limit_(limit), keep_(keep) {}
BodyDecoder::~BodyDecoder() = default;
BodyDecoder::BodyDecoder(BodyDecoder&&) noexcept = default;
BodyDecoder& BodyDecoder::operator=(BodyDecoder&&) noexcept = default;

Result<void> BodyDecoder::add(std::string_view data) {
  received_ += data.size();
  if (received_ > limit_) return Error{failure::body_too_large(limit_)};
  if (!keep_) return {};
  if (coding_ == BodyCoding::Identity) {
    decoded_.append(data);
    return {};
  }
  return inflate_more(data);
}

Result<void> BodyDecoder::inflate_more(std::string_view data) {
  if (!inflater_) {
    inflater_ =
        std::make_unique<Inflater>(coding_ == BodyCoding::Gzip ? MAX_WBITS + 16 : -MAX_WBITS);
  }
  if (!inflater_->ready) return Error{failure::io("decoder unavailable")};
  z_stream& stream = inflater_->stream;
  // zlib's interface is not const-correct; the input is only read. Pieces
  // from libcurl are small, far below zlib's 32-bit counts.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  std::array<unsigned char, 16384> buffer{};
  do {
    if (inflater_->ended) {
      if (stream.avail_in == 0) break;
      // Raw deflate has one stream; what follows it is ignored.
      if (coding_ == BodyCoding::Deflate) break;
      // gzip allows several members one after another.
      if (inflateReset(&stream) != Z_OK) return Error{failure::io("corrupt gzip stream")};
      inflater_->ended = false;
    }
    stream.next_out = buffer.data();
    stream.avail_out = static_cast<uInt>(buffer.size());
    const int status = inflate(&stream, Z_NO_FLUSH);
    decoded_.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - stream.avail_out);
    // Checked after every buffer: a bomb stops here, the rest uninflated.
    if (decoded_.size() > limit_) return Error{failure::body_too_large(limit_)};
    if (status == Z_STREAM_END) {
      inflater_->ended = true;
      continue;
    }
    if (status == Z_BUF_ERROR) break;  // needs more input
    if (status != Z_OK) {
      return Error{failure::io(stream.msg != nullptr ? stream.msg : "corrupt compressed body")};
    }
  } while (stream.avail_in > 0 || stream.avail_out == 0);
  return {};
}

Result<void> BodyDecoder::finish() {
  // An empty body (a 204, a HEAD-like answer) has nothing to decode.
  if (!keep_ || coding_ == BodyCoding::Identity || received_ == 0) return {};
  if (!inflater_ || !inflater_->ended)
    return Error{failure::io("unexpected end of compressed body")};
  return {};
}

}  // namespace quorvi::relay
