/*
 * Copies text while repairing it: ASCII bytes pass directly, other lead bytes are classified, and
 * the bytes after them are checked against the allowed ranges. A complete sequence is copied; a
 * broken one is replaced.
 */
#include "assets/utf8.h"

namespace quorvi::assets {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct LeadByte {
  std::size_t length;  // 0: cannot start a sequence
  unsigned char second_min;
  unsigned char second_max;
};

// The second byte's range rules out overlong forms and surrogates
// (Unicode, table 3-7).
LeadByte classify(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  // Stray continuation bytes (80 to BF), C0, C1 and F5 to FF end here.
  return {0, 0, 0};
}

}  // namespace

std::string to_valid_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      text.push_back(bytes[i]);
      ++i;
      continue;
    }
    const LeadByte rule = classify(lead);
    if (rule.length == 0) {
      text.append(kReplacement);
      ++i;
      continue;
    }
    // Count the bytes that still fit a well-formed sequence.
    std::size_t good = 1;
    // Stops at the first byte that does not fit or at the end of the input. In E2 82 41 the lead
    // asks for three bytes, 82 fits and 41 does not, so `good` is 2.
    while (good < rule.length && i + good < bytes.size()) {
      const auto next = static_cast<unsigned char>(bytes[i + good]);
      const unsigned char min = good == 1 ? rule.second_min : 0x80;
      const unsigned char max = good == 1 ? rule.second_max : 0xBF;
      if (next < min || next > max) break;
      ++good;
    }
    if (good == rule.length) {
      text.append(bytes.substr(i, good));
    } else {
      text.append(kReplacement);
    }
    // Skips only the bytes that fitted: in that example one U+FFFD stands for E2 82, and 41 is
    // read next as "A". `good` is at least 1, so the loop always advances.
    i += good;
  }
  return text;
}

}  // namespace quorvi::assets
