/*
 * Turns "%XX" escapes back into bytes in one pass from left to right; one helper recognises an
 * escape, and its two callers differ in what they do with a "%" that starts none: one copies it,
 * the other fails.
 */
#include "text/percent.h"

#include <cstddef>

#include "text/ascii.h"

namespace quorvi::text {
namespace {

// The byte of the escape at `at` ("%XX"), or -1 when there is none there.
int escaped_byte(std::string_view text, std::size_t at) {
  if (text[at] != '%' || at + 2 >= text.size()) return -1;
  const int high = hex_digit_value(text[at + 1]);
  const int low = hex_digit_value(text[at + 2]);
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (const int byte = escaped_byte(text, at); byte >= 0) {
      out.push_back(static_cast<char>(byte));
      // The decoded byte is not scanned again, so "%2541" gives "%41" and not "A".
      at += 2;
    } else {
      out.push_back(text[at]);
    }
  }
  return out;
}

Result<std::string> percent_decode_strict(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '%') {
      out.push_back(text[at]);
      continue;
    }
    const int byte = escaped_byte(text, at);
    // The position in the message counts from 1.
    if (byte < 0) return Error{"invalid percent escape at byte " + std::to_string(at + 1)};
    out.push_back(static_cast<char>(byte));
    at += 2;
  }
  return out;
}

}  // namespace quorvi::text
