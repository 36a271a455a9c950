#include "text/percent.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvi::text {
namespace {

TEST(PercentDecode, DecodesHexPairsAndLeavesOtherPercentSigns) {
  EXPECT_EQ(percent_decode("/%6Cogo.png"), "/logo.png");
  EXPECT_EQ(percent_decode("%e7%ac%94"), "\xE7\xAC\x94");
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(percent_decode("%2F%20"), "/ ");
}

// Where the lenient decoder keeps a stray '%', the strict one refuses the
// text and says where.
TEST(PercentDecode, StrictRefusesEveryPercentThatStartsNoEscape) {
  struct Case {
    const char* text;
    std::string decoded;  // empty: refused with `error`
    std::string error;
  };
  const Case cases[] = {
      {"/home/a%20b/%E7%AC%94", "/home/a b/\xE7\xAC\x94", ""},
      {"%2f%2F", "//", ""},
      {"100%", "", "invalid percent escape at byte 4"},
      {"a%4", "", "invalid percent escape at byte 2"},
      {"%zz", "", "invalid percent escape at byte 1"},
      {"ok%41%g1", "", "invalid percent escape at byte 6"},
  };
  for (const Case& c : cases) {
    const auto decoded = percent_decode_strict(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(decoded.ok()) << c.text << ": " << decoded.error().text;
      EXPECT_EQ(*decoded, c.decoded) << c.text;
    } else {
      ASSERT_FALSE(decoded.ok()) << c.text << " decoded as " << *decoded;
      EXPECT_EQ(decoded.error().text, c.error) << c.text;
    }
  }
}

}  // namespace
}  // namespace quorvi::text
