/*
 * Feeds awkward JSON values and messages through script_literal, reply_text and
 * console_error_script and parses the resulting text back without running any script. The round
 * trip shows that the value survives. The literal and console tests also search the raw text for
 * characters that could end a script block or a line. One shared table of values serves both the
 * literal and the reply tests, so a value added there is checked on both paths.
 */
#include "bridge/reply_text.h"

#include <gtest/gtest.h>

#include <string>

#include "reply_decoder.h"

namespace quorvi::bridge {
namespace {

using nlohmann::json;
using testing::decode_console_error;
using testing::decode_reply;

// Values that must reach the page unchanged and must not be able to break
// out of the script they are embedded in.
const json& awkward_values() {
  // The explicit length 10 on the string with a NUL (3 + 1 + 6 bytes) keeps the part after it,
  // which a plain literal would lose.
  static const json values = json::array({
      nullptr,
      true,
      0,
      -1,
      18446744073709551615ULL,
      1.5,
      "",
      "line one\nline two\r\n\ttab",
      "\xE2\x80\xA8 line and paragraph separators \xE2\x80\xA9",
      "</script><script>alert(1)</script><!-- -->",
      "a & b > c",
      "quotes \" and backslashes \\ and ); }); injected(",
      "\xE4\xBD\xA0\xE5\xA5\xBD \xF0\x9F\x98\x80",
      std::string("nul\0inside", 10),
      {{"key</script>", {1, "two", nullptr}}, {"\xE2\x80\xA8", {{"nested", false}}}},
      json::array(),
      json::object(),
  });
  return values;
}

TEST(ScriptLiteral, RoundTripsAndStaysScriptSafe) {
  for (const auto& value : awkward_values()) {
    SCOPED_TRACE(value.dump());
    const std::string literal = script_literal(value);
    EXPECT_EQ(json::parse(literal), value);
    EXPECT_EQ(literal.find_first_of("<>&"), std::string::npos);
    // JSON allows U+2028 and U+2029 raw inside strings, so parsing alone would not notice them;
    // only this byte search shows that they were escaped.
    EXPECT_EQ(literal.find("\xE2\x80\xA8"), std::string::npos);
    EXPECT_EQ(literal.find("\xE2\x80\xA9"), std::string::npos);
    EXPECT_EQ(literal.find('\n'), std::string::npos);
    EXPECT_EQ(literal.find('\r'), std::string::npos);
  }
}

TEST(ScriptLiteral, InvalidUtf8BecomesReplacementCharacter) {
  const json value = std::string("ok \xFF\xFE end");
  std::string literal;
  ASSERT_NO_THROW(literal = script_literal(value));
  // Each invalid byte is replaced on its own: FF FE gives two U+FFFD, not one.
  EXPECT_EQ(json::parse(literal), "ok \xEF\xBF\xBD\xEF\xBF\xBD end");
}

TEST(ReplyText, CallsTheNamedCallbackWithTheValue) {
  // The last id is 0xFFFFFFFF, the largest that decode_reply accepts.
  for (const std::uint32_t id : {0U, 7U, 4294967295U}) {
    for (const auto& value : awkward_values()) {
      SCOPED_TRACE(std::to_string(id) + " " + value.dump());
      const auto reply = decode_reply(reply_text(id, value));
      ASSERT_TRUE(reply.has_value());
      EXPECT_EQ(reply->callback, id);
      EXPECT_EQ(reply->value, value);
    }
  }
}

TEST(ReplyText, MegabyteValueRoundTrips) {
  // The characters that need escaping come after 1048576 plain ones, so the end of a long value is
  // covered too.
  const json value = std::string(1 << 20, 'x') + "\xE2\x80\xA8<";
  const auto reply = decode_reply(reply_text(42, value));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->value, value);
}

TEST(ConsoleErrorScript, CarriesTheMessage) {
  for (const std::string message :
       {"JSON error: x", "</script>\xE2\x80\xA8\n\"", "bad byte \xC3 here"}) {
    const std::string script = console_error_script(message);
    EXPECT_EQ(script.find_first_of("<>\n"), std::string::npos) << script;
    const auto decoded = decode_console_error(script);
    ASSERT_TRUE(decoded.has_value()) << script;
    // C3 opens a two-byte sequence but a space follows, so only C3 is replaced and the space
    // stays.
    if (message == "bad byte \xC3 here") {
      EXPECT_EQ(*decoded, "bad byte \xEF\xBF\xBD here");
    } else {
      EXPECT_EQ(*decoded, message);
    }
  }
}

}  // namespace
}  // namespace quorvi::bridge
