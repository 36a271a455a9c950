// The relay's URL scope: glob semantics and the scope built from the
// service base URL.
#include "relay/scope.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "url/url.h"

namespace quorvi::relay {
namespace {

// The relay checks the normalised text of the request URL.
std::string normalised(const std::string& url) {
  // Text that does not parse comes back with an "unparsable: " prefix, which cannot match a
  // pattern starting with a scheme. A case expected to be allowed then fails, and its message
  // shows the parse error.
  const auto parsed = url::parse_url(url);
  if (!parsed) return "unparsable: " + parsed.error().text;
  return parsed->href;
}

// The pattern is the normalised base URL with a star after its final slash. Port 443 disappears
// because it is the default for https, while 8443 stays; a path such as /api/ is kept and narrows
// the scope.
TEST(UrlScope, PatternForBaseUrlIsNormalisedOriginWithSlashStar) {
  struct Case {
    std::string base;
    std::string pattern;
  };
  const std::vector<Case> cases = {
      {"https://notes.example.com", "https://notes.example.com/*"},
      {"https://Notes.Example.COM/", "https://notes.example.com/*"},
      {"HTTPS://notes.example.com:443", "https://notes.example.com/*"},
      {"https://notes.example.com:8443", "https://notes.example.com:8443/*"},
      {"http://127.0.0.1:7345", "http://127.0.0.1:7345/*"},
      {"https://notes.example.com/api/", "https://notes.example.com/api/*"},
      // Brackets of an IPv6 host are escaped, not a set.
      {"http://[::1]:7345", "http://\\[::1\\]:7345/*"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scope_pattern_for_base_url(c.base).value(), c.pattern) << c.base;
  }
  // Without a scheme the base cannot be parsed, and the error repeats the input so that a wrong
  // setting can be found.
  const auto unparsable = scope_pattern_for_base_url("notes.example.com");
  ASSERT_FALSE(unparsable.ok());
  EXPECT_EQ(unparsable.error().text,
            "invalid scope base URL `notes.example.com`: relative URL without a base");
}

TEST(UrlScope, ServiceScopeAllowsOnlyItsSchemeAndHost) {
  const UrlScope scope = UrlScope::for_base_url("https://notes.example.com").value();
  struct Case {
    std::string url;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"https://notes.example.com/note/get-note-list", true},
      {"https://NOTES.Example.com/note/create-note", true},  // host lower-cased first
      {"https://notes.example.com", true},                   // empty path is "/"
      {"https://notes.example.com:443/x", true},             // default port dropped
      {"https://notes.example.com/a/../note/x?lastId=3&b=%20#frag", true},
      {"https://notes.example.com/?q=https://elsewhere.example/", true},
      {"http://notes.example.com/note/get-note-list", false},
      {"https://notes.example.com.evil.example/note", false},
      {"https://notes.example.community/note", false},
      {"https://notes.example.com:8443/note", false},
      {"https://user@notes.example.com/note", false},
      {"https://evil.example/https://notes.example.com/", false},
      {"wss://notes.example.com/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scope.allows(normalised(c.url)), c.allowed) << c.url << " -> " << normalised(c.url);
  }
}

TEST(UrlScope, LoopbackIpv6ServiceScope) {
  const UrlScope scope = UrlScope::for_base_url("http://[::1]:7345").value();
  // Normalising shortens [0:0::1] to [::1], so a different spelling of the same address is within
  // the scope.
  EXPECT_TRUE(scope.allows(normalised("http://[0:0::1]:7345/note/x")));
  EXPECT_FALSE(scope.allows(normalised("http://[::2]:7345/note/x")));
  // Passed in raw to test the escaping. Read as a set, `[::1]` would match one character, either a
  // colon or 1, and this text would be allowed.
  EXPECT_FALSE(scope.allows("http://1:7345/note/x"));
}

// Texts go to the matcher as written, without normalising, which is why the upper-case scheme
// fails. The pattern has to cover the whole text: a star may stand for nothing, but `?` and a set
// take exactly one character. In a set, `]` in first place and `-` in last place are literal, and
// both `!` and `^` negate.
TEST(UrlScope, GlobSemantics) {
  struct Case {
    std::string pattern;
    std::string text;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"https://h/*", "https://h/", true},
      {"https://h/*", "https://h/a/b?c=d&e=f#g", true},
      {"https://h/*", "https://h", false},
      {"https://h/*/x", "https://h/a/b/x", true},  // '*' crosses '/'
      {"https://h/a?c", "https://h/abc", true},
      {"https://h/a?c", "https://h/a/c", true},
      {"https://h/a?c", "https://h/ac", false},
      {"https://h/[abc]", "https://h/b", true},
      {"https://h/[abc]", "https://h/d", false},
      {"https://h/[a-c]x", "https://h/cx", true},
      {"https://h/[!a-c]x", "https://h/cx", false},
      {"https://h/[^a-c]x", "https://h/dx", true},
      {"https://h/[]]", "https://h/]", true},
      {"https://h/[a-]", "https://h/-", true},
      {"https://h/\\*", "https://h/*", true},
      {"https://h/\\*", "https://h/a", false},
      {"https://h/\\[x\\]", "https://h/[x]", true},
      {"https://h/*", "HTTPS://h/", false},  // case-sensitive
      {"https://h/A*", "https://h/a", false},
      {"*", "", true},
      {"", "", true},
      {"", "x", false},
  };
  for (const auto& c : cases) {
    // Each pattern is compiled alone, so no other pattern can produce the match.
    EXPECT_EQ(UrlScope::compile({c.pattern}).value().allows(c.text), c.matches)
        << c.pattern << " vs " << c.text;
  }
}

TEST(UrlScope, AnyOfSeveralPatterns) {
  const UrlScope scope =
      UrlScope::compile({"https://a.example/*", "https://b.example/api/*"}).value();
  EXPECT_TRUE(scope.allows("https://a.example/x"));
  EXPECT_TRUE(scope.allows("https://b.example/api/x"));
  EXPECT_FALSE(scope.allows("https://b.example/x"));
  // An empty list compiles without error and allows nothing, so a relay with no patterns refuses
  // rather than admits.
  EXPECT_FALSE(UrlScope::compile({}).value().allows("https://a.example/x"));
}

// One bad pattern fails the whole list even next to a good one, and the error names the bad one.
// `[]` is unclosed because a leading `]` is a member of the set, `[z-a]` runs backwards, and a
// final backslash has nothing to escape.
TEST(UrlScope, InvalidPatternNamesThePattern) {
  for (const std::string pattern : {"https://h/[abc", "https://h/[", "https://h/[!", "https://h/\\",
                                    "https://h/[z-a]", "https://h/[]"}) {
    const auto scope = UrlScope::compile({"https://ok/*", pattern});
    ASSERT_FALSE(scope.ok()) << "accepted " << pattern;
    EXPECT_EQ(scope.error().text, "scoped URL is not a valid glob pattern: `" + pattern + "`");
  }
}

TEST(UrlScope, ManyStarsDoNotBacktrack) {
  // Exponential under naive backtracking; finishes at once with a
  // position-set matcher.
  std::string pattern;
  // Builds forty `*a` followed by `*b`. Against 5000 letters `a` there are vastly many ways to
  // place the forty, and none of them can succeed without a `b`.
  for (int i = 0; i < 40; ++i) pattern += "*a";
  pattern += "*b";
  const std::string text(5000, 'a');
  const UrlScope scope = UrlScope::compile({pattern}).value();
  EXPECT_FALSE(scope.allows(text));
  // With one `b` added the same pattern matches, so the refusal above came from the missing letter
  // and not from a limit on length or stars.
  EXPECT_TRUE(scope.allows(text + "b"));
}

}  // namespace
}  // namespace quorvi::relay
