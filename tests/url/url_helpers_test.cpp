// The URL parser as the relay uses it: failure reasons, components,
// redirect targets, origins and query pairs.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "url/url.h"

namespace quorvi::url {
namespace {

Url parse_ok(const std::string& text, const Url* base = nullptr) {
  auto result = parse_url(text, base);
  if (!result) {
    ADD_FAILURE() << text << ": " << result.error().text;
    return {};
  }
  return std::move(result).value();
}

TEST(UrlParse, FailureReasons) {
  struct Case {
    std::string input;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"/note/get-note-list", "relative URL without a base"},
      {"", "relative URL without a base"},
      {"notes.example.com/x", "relative URL without a base"},
      {"https://", "empty host"},
      {"https://?x", "empty host"},
      {"https://:443/x", "empty host"},
      {"https://user@/x", "empty host"},
      {"https://h:99999/", "invalid port number"},
      {"https://h:12a/", "invalid port number"},
      {"https://1.2.3.256/", "invalid IPv4 address"},
      {"https://0x100000000/", "invalid IPv4 address"},
      {"https://[::1/", "invalid IPv6 address"},
      {"https://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
      {"https://exa mple.com/", "invalid domain character"},
      {"https://exa%25mple.com/", "invalid domain character"},
      {"https://a<b/", "invalid domain character"},
      {"https://\xE2\x80\x8D.example/", "invalid international domain name"},
      {"https://xn--tešla.example/", "invalid international domain name"},
  };
  for (const auto& c : cases) {
    const auto result = parse_url(c.input);
    ASSERT_FALSE(result.ok()) << c.input << " parsed as " << result->href;
    EXPECT_EQ(result.error().text, c.reason) << c.input;
  }
}

TEST(UrlParse, ComponentsOfANormalisedUrl) {
  const Url url =
      parse_ok("  HTTPS://Us%65r:p@ss@Notes.EXAMPLE.com:443/a/./b/%2e%2E/c d?x=1 2'#f g\n");
  EXPECT_EQ(url.href, "https://Us%65r:p%40ss@notes.example.com/a/c%20d?x=1%202%27#f%20g");
  EXPECT_EQ(url.scheme, "https");
  EXPECT_EQ(url.username, "Us%65r");
  EXPECT_EQ(url.password, "p%40ss");
  EXPECT_EQ(url.host, "notes.example.com");
  EXPECT_TRUE(url.has_host);
  EXPECT_FALSE(url.port.has_value());
  EXPECT_EQ(url.path, "/a/c%20d");
  EXPECT_TRUE(url.has_query);
  EXPECT_EQ(url.query, "x=1%202%27");
  EXPECT_TRUE(url.has_fragment);
  EXPECT_EQ(url.fragment, "f%20g");
  EXPECT_EQ(serialize_url(url), url.href);
  EXPECT_EQ(serialize_url(url, /*exclude_fragment=*/true),
            "https://Us%65r:p%40ss@notes.example.com/a/c%20d?x=1%202%27");

  const Url with_port = parse_ok("http://127.0.0.1:07345");
  EXPECT_EQ(with_port.href, "http://127.0.0.1:7345/");
  EXPECT_EQ(with_port.port, std::optional<std::uint16_t>(7345));
  EXPECT_FALSE(with_port.has_query);

  const Url empty_query = parse_ok("https://h/?");
  EXPECT_TRUE(empty_query.has_query);
  EXPECT_EQ(empty_query.href, "https://h/?");
}

TEST(UrlParse, RedirectTargetsResolveAgainstTheCurrentUrl) {
  const Url current = parse_ok("https://notes.example.com/note/get-note-list?lastId=4");
  struct Case {
    std::string location;
    std::string href;
  };
  const std::vector<Case> cases = {
      {"/note/other", "https://notes.example.com/note/other"},
      {"other", "https://notes.example.com/note/other"},
      {"../x", "https://notes.example.com/x"},
      {"?lastId=9", "https://notes.example.com/note/get-note-list?lastId=9"},
      {"#top", "https://notes.example.com/note/get-note-list?lastId=4#top"},
      {"//evil.example/x", "https://evil.example/x"},
      {"\\\\evil.example\\x", "https://evil.example/x"},
      {"http://notes.example.com/x", "http://notes.example.com/x"},
      {"https:x", "https://notes.example.com/note/x"},
      {"/caf\xC3\xA9", "https://notes.example.com/caf%C3%A9"},
      {"/bad\xFF", "https://notes.example.com/bad%EF%BF%BD"},  // invalid UTF-8 -> U+FFFD
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_ok(c.location, &current).href, c.href) << c.location;
  }
}

TEST(UrlParse, OriginOf) {
  struct Case {
    std::string url;
    std::string origin;
  };
  const std::vector<Case> cases = {
      {"https://Notes.example.com:443/x?y", "https://notes.example.com"},
      {"http://127.0.0.1:7345/x", "http://127.0.0.1:7345"},
      {"http://[::1]:80/", "http://[::1]"},
      {"blob:https://a.example:8080/uuid", "https://a.example:8080"},
      {"file:///tmp/x", "null"},
      {"data:text/plain,hi", "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(origin_of(parse_ok(c.url)), c.origin) << c.url;
}

TEST(FormEncoding, BytesOfNamesAndValues) {
  struct Case {
    std::string text;
    std::string encoded;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"lastId", "lastId"},
      {"a b", "a+b"},
      {"a+b", "a%2Bb"},
      {"*-._", "*-._"},
      {"~!'()", "%7E%21%27%28%29"},
      {"a=b&c", "a%3Db%26c"},
      {"/?#%", "%2F%3F%23%25"},
      {"\xE4\xBD\xA0\xE5\xA5\xBD", "%E4%BD%A0%E5%A5%BD"},  // 你好
      {std::string("\x00\x7F", 2), "%00%7F"},
      {"\xC3", "%EF%BF%BD"},  // invalid UTF-8 -> U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(form_urlencode(c.text), c.encoded) << c.text;
}

TEST(FormEncoding, AppendQueryPairs) {
  struct Case {
    std::string url;
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string href;
  };
  const std::vector<Case> cases = {
      {"https://h/x", {{"lastId", "12"}}, "https://h/x?lastId=12"},
      {"https://h/x", {{"a", "1 2"}, {"b&c", "="}}, "https://h/x?a=1+2&b%26c=%3D"},
      {"https://h/x?y=1", {{"z", "2"}}, "https://h/x?y=1&z=2"},
      {"https://h/x?", {{"z", "2"}}, "https://h/x?z=2"},
      {"https://h/x#frag", {{"z", ""}}, "https://h/x?z=#frag"},
      {"https://h/x", {}, "https://h/x"},
      {"https://h/x?", {}, "https://h/x?"},
  };
  for (const auto& c : cases) {
    Url url = parse_ok(c.url);
    append_query_pairs(url, c.pairs);
    EXPECT_EQ(url.href, c.href) << c.url;
    EXPECT_EQ(serialize_url(url), url.href);
    // What the relay builds must read back unchanged.
    EXPECT_EQ(parse_ok(url.href).href, url.href);
  }
}

}  // namespace
}  // namespace quorvi::url
