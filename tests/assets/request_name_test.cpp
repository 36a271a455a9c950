#include "assets/request_name.h"

#include <gtest/gtest.h>

#include "assets/page_origin.h"
#include "assets/utf8.h"

namespace quorvi::assets {
namespace {

TEST(ValidUtf8, ReplacesEachIllFormedSubpartWithOneReplacementCharacter) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    const char* what;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"ascii", "index.html", "index.html"},
      {"valid multi-byte", "\xE7\xAC\x94\xE8\xAE\xB0 \xF0\x9F\x93\x9D",
       "\xE7\xAC\x94\xE8\xAE\xB0 \xF0\x9F\x93\x9D"},
      {"lone continuation", "a\x80z", "a" + r + "z"},
      {"latin-1 byte", "caf\xE9", "caf" + r},
      {"overlong", "\xC0\xAF", r + r},
      {"surrogate", "\xED\xA0\x80", r + r + r},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"truncated at end", "x\xE2\x82", "x" + r},
      {"truncated before ascii", "\xF0\x9F\x93z", r + "z"},
      {"nul kept", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(to_valid_utf8(c.in), c.out) << c.what;
}

TEST(PercentDecode, DecodesHexPairsAndLeavesOtherPercentSigns) {
  EXPECT_EQ(percent_decode("/%6Cogo.png"), "/logo.png");
  EXPECT_EQ(percent_decode("%e7%ac%94"), "\xE7\xAC\x94");
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(percent_decode("%2F%20"), "/ ");
}

TEST(RequestedName, MapsThePageOriginUrlToTheNameAsked) {
  struct Case {
    const char* uri;
    std::string name;
  };
  const Case cases[] = {
      {"quorvi://localhost", "index.html"},
      {"quorvi://localhost/", "index.html"},
      {"quorvi://localhost/?a=1", "index.html"},
      {"quorvi://localhost/assets/index.1a2b3c4d.css?v=2#top", "assets/index.1a2b3c4d.css"},
      {"quorvi://localhost/logo.png#x?y", "logo.png"},
      {"quorvi://localhost/notes/", "notes"},
      {"quorvi://localhost/notes//", "notes/"},
      {"quorvi://localhost//x", "/x"},
      {"quorvi://localhost/%6Cogo.png", "logo.png"},
      {"quorvi://localhost/%E7%AC%94", "\xE7\xAC\x94"},
      {"quorvi://localhost/caf%E9", "caf\xEF\xBF\xBD"},
      {"quorvi://localhost/a%2Fb", "a/b"},
      // Outside the page origin: the root.
      {"https://example.com/logo.png", "index.html"},
      {"quorvi://other/logo.png", "index.html"},
      {"", "index.html"},
  };
  for (const Case& c : cases) EXPECT_EQ(requested_name(c.uri, kPageOrigin), c.name) << c.uri;
}

}  // namespace
}  // namespace quorvi::assets
