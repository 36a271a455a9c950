/*
 * Runs a table of page URIs through requested_name against kPageOrigin; a URI outside that origin
 * is expected to give index.html, just like the origin's root.
 */
#include "assets/request_name.h"

#include <gtest/gtest.h>

#include "assets/page_origin.h"

namespace quorvi::assets {
namespace {

TEST(RequestedName, MapsThePageOriginUrlToTheNameAsked) {
  struct Case {
    const char* uri;
    std::string name;
  };
  // One leading and one trailing slash go, so //x gives /x and notes// gives notes/. The lone byte
  // E9 is not valid UTF-8 and becomes U+FFFD (EF BF BD).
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
