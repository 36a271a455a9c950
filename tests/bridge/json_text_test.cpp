// JSON from outside (call records, response bodies): bounded nesting,
// numbers past the double range, and messages free of the library's ids.
#include "bridge/json_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/bridge.h"
#include "reply_decoder.h"

namespace quorvi::bridge {
namespace {

using nlohmann::json;

// Builds depth opening brackets and as many closing ones: 2 gives [[]].
std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// Success gives the marker "(parsed)", so a text that wrongly parses shows up as a mismatch with
// the expected error.
std::string error_of(std::string_view text) {
  const auto parsed = parse_json_text(text);
  if (!parsed) return parsed.error().text;
  return "(parsed)";
}

TEST(JsonText, NestingUpToTheLimitParsesAndDeeperIsRefused) {
  // The depths and columns below are written out for this limit, so a changed constant stops the
  // test here.
  ASSERT_EQ(kMaxJsonNesting, 128U);
  EXPECT_TRUE(parse_json_text(nested_arrays(128)).ok());
  // 128 objects, each holding the next under "a", with 1 as the innermost value. Objects count as
  // levels just like arrays, and the number adds none.
  std::string objects;
  for (int i = 0; i < 128; ++i) objects += R"({"a":)";
  objects += "1" + std::string(128, '}');
  EXPECT_TRUE(parse_json_text(objects).ok());

  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"129 arrays", nested_arrays(129),
       "parse error at line 1, column 129: nesting deeper than 128 levels"},
      {"200,000 unclosed arrays", std::string(200000, '['),
       "parse error at line 1, column 129: nesting deeper than 128 levels"},
      {"mixed, on a later line", "{\"x\":\n  " + std::string(64, '[') + std::string(64, '{'),
       "parse error at line 2, column 130: nesting deeper than 128 levels"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.name;
}

// The string holds 500 brackets, one escaped quote and 500 braces, hence 1001 characters. If the
// escaped quote were taken for the end of the string, the braces after it would count as nesting.
TEST(JsonText, BracketsInsideStringsDoNotCount) {
  const std::string text = "[\"" + std::string(500, '[') + "\\\"" + std::string(500, '{') + "\"]";
  auto parsed = parse_json_text(text);
  ASSERT_TRUE(parsed.ok()) << parsed.error().text;
  EXPECT_EQ((*parsed)[0].get<std::string>().size(), 1001U);
}

TEST(JsonText, FaultsAreParserMessagesWithoutTheLibraryId) {
  // The explicit length 4 keeps the NUL and the x after it in the string; the NUL is byte 3. The
  // unfinished object has five characters, so its end is reported at column 6.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1e400", "number overflow parsing '1e400'"},
      {"[-1e999]", "number overflow parsing '-1e999'"},
      {"{\"a\":",
       "parse error at line 1, column 6: syntax error while parsing value - unexpected "
       "end of input; expected '[', '{', or a literal"},
      {std::string("{}\0x", 4), "parse error at byte 3: unexpected NUL byte after the JSON value"},
  };
  for (const auto& [text, error] : cases) EXPECT_EQ(error_of(text), error) << text;
  EXPECT_EQ(without_exception_id("[json.exception.out_of_range.406] number overflow"),
            "number overflow");
  EXPECT_EQ(without_exception_id("plain"), "plain");
}

// A record nested 200,000 deep, or with a number past the double range, is
// a broken record like any other: one console error, no handler runs.
TEST(JsonText, HostileCallRecordsAreJsonErrors) {
  // Both handlers share this counter, so zero at the end rules out commands and services alike.
  int handled = 0;
  std::vector<std::string> scripts;
  Bridge bridge([&](auto, const auto&, Resolver) { ++handled; },
                [&](auto, const auto&, Resolver) { ++handled; },
                [&](std::string script) { scripts.push_back(std::move(script)); });
  std::string deep_message =
      R"({"cmd":"x","callback":1,"error":2,"__hostModule":"http","message":)";
  deep_message += nested_arrays(200000) + "}";
  // The text before the arrays is 66 characters long and its opening brace is already level 1, so
  // the 128th array opens level 129 at column 66 + 128 = 194.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {deep_message,
       "JSON error: parse error at line 1, column 194: nesting deeper than 128 levels"},
      {R"({"cmd":"log","callback":1,"error":2,"msg":1e400})",
       "JSON error: number overflow parsing '1e400'"},
  };
  for (const auto& [record, error] : cases) {
    scripts.clear();
    bridge.receive(record, [&](std::string reply) { scripts.push_back(std::move(reply)); });
    ASSERT_EQ(scripts.size(), 1U);
    EXPECT_EQ(testing::decode_console_error(scripts[0]), error);
  }
  EXPECT_EQ(handled, 0);
}

}  // namespace
}  // namespace quorvi::bridge
