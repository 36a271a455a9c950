#include "text/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvi::text {
namespace {

const std::string r = "\xEF\xBF\xBD";  // U+FFFD

struct Utf8Case {
  const char* what;
  std::string bytes;
  std::string lossy;  // each maximal ill-formed subpart becomes one U+FFFD
  std::string error;  // the decoder's description; empty when valid
};

TEST(Utf8, RepairAndDecoderDescriptions) {
  const std::vector<Utf8Case> cases = {
      {"ascii", "index.html", "index.html", ""},
      {"valid multi-byte", "\xE7\xAC\x94\xE8\xAE\xB0 \xF0\x9F\x93\x9D",
       "\xE7\xAC\x94\xE8\xAE\xB0 \xF0\x9F\x93\x9D", ""},
      {"nul kept", std::string("a\0b", 3), std::string("a\0b", 3), ""},
      {"lone continuation", "a\x80z", "a" + r + "z",
       "invalid utf-8 sequence of 1 bytes from index 1"},
      {"byte that never starts a sequence",
       "a\xFF"
       "b",
       "a" + r + "b", "invalid utf-8 sequence of 1 bytes from index 1"},
      {"latin-1 byte at the end", "caf\xE9", "caf" + r,
       "incomplete utf-8 byte sequence from index 3"},
      {"overlong", "\xC0\xAF", r + r, "invalid utf-8 sequence of 1 bytes from index 0"},
      {"surrogate", "\xED\xA0\x80", r + r + r, "invalid utf-8 sequence of 1 bytes from index 0"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r,
       "invalid utf-8 sequence of 1 bytes from index 0"},
      {"cut short before ascii", "\xE2\x82x", r + "x",
       "invalid utf-8 sequence of 2 bytes from index 0"},
      {"four-byte lead cut short before ascii", "\xF0\x9F\x93z", r + "z",
       "invalid utf-8 sequence of 3 bytes from index 0"},
      {"truncated at the end", "ab\xE2\x82", "ab" + r,
       "incomplete utf-8 byte sequence from index 2"},
      {"index counts bytes after a multi-byte run", "x\xC3\xA9yz\xFF", "x\xC3\xA9yz" + r,
       "invalid utf-8 sequence of 1 bytes from index 5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy) << c.what;
    const auto checked = check_utf8(c.bytes);
    EXPECT_EQ(checked ? std::string() : checked.error().text, c.error) << c.what;
  }
}

}  // namespace
}  // namespace quorvi::text
