#include "text/utf8.h"

#include <cstddef>

namespace quorvi::text {
namespace {

// Outcome of decoding one sequence at a position: its length when valid, or
// the length of the maximal invalid prefix (at least 1), and whether that
// prefix was cut short by the end of the input.
struct Step {
  std::size_t length = 0;
  bool valid = false;
  bool truncated = false;
};

Step decode_at(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {1, true, false};

  std::size_t need = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {1, false, false};
  }

  std::size_t length = 1;
  for (std::size_t k = 0; k < need; ++k) {
    const std::size_t i = at + 1 + k;
    if (i >= bytes.size()) return {length, false, true};
    const unsigned char next = byte(i);
    const unsigned char lo = k == 0 ? low : 0x80;
    const unsigned char hi = k == 0 ? high : 0xBF;
    if (next < lo || next > hi) return {length, false, false};
    ++length;
  }
  return {length, true, false};
}

// The end of the run of ASCII bytes from `at`: the common case, passed over
// without decoding.
std::size_t ascii_run_end(std::string_view bytes, std::size_t at) {
  while (at < bytes.size() && static_cast<unsigned char>(bytes[at]) < 0x80) ++at;
  return at;
}

}  // namespace

Result<void> check_utf8(std::string_view bytes) {
  for (std::size_t at = ascii_run_end(bytes, 0); at < bytes.size(); at = ascii_run_end(bytes, at)) {
    const Step step = decode_at(bytes, at);
    if (step.valid) {
      at += step.length;
      continue;
    }
    if (step.truncated) {
      return Error{"incomplete utf-8 byte sequence from index " + std::to_string(at)};
    }
    return Error{"invalid utf-8 sequence of " + std::to_string(step.length) + " bytes from index " +
                 std::to_string(at)};
  }
  return {};
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    if (const std::size_t end = ascii_run_end(bytes, at); end > at) {
      out.append(bytes.substr(at, end - at));
      at = end;
      continue;
    }
    const Step step = decode_at(bytes, at);
    if (step.valid) {
      out.append(bytes.substr(at, step.length));
    } else {
      out += "\xEF\xBF\xBD";
    }
    at += step.length;
  }
  return out;
}

}  // namespace quorvi::text
