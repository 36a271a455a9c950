/*
 * Checks how parse_call_record splits a JSON object into routing fields and remaining arguments,
 * and how it refuses malformed input. A refusal carries a text and the flag not_json, which
 * separates text the JSON parser rejects from valid JSON of the wrong shape. The refusals share
 * one parameterized test over a table, so a new case is one more row.
 */
#include "bridge/call_record.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

namespace quorvi::bridge {
namespace {

using nlohmann::json;
using namespace std::string_view_literals;

// 4294967295 is the largest unsigned 32-bit value and must still be accepted; the row
// ErrorBeyond32Bits below is one higher. Nested arguments come through unchanged, including the
// null.
TEST(CallRecord, SplitsBookkeepingFromArguments) {
  const auto parsed = parse_call_record(
      R"({"cmd":"log","callback":1,"error":4294967295,"msg":"hi","extra":[1,{"a":null}]})");
  ASSERT_TRUE(parsed.ok());
  const auto& record = *parsed;
  EXPECT_EQ(record.cmd, "log");
  EXPECT_EQ(record.callback, 1U);
  EXPECT_EQ(record.error, 4294967295U);
  EXPECT_FALSE(record.host_module.has_value());
  EXPECT_EQ(record.args, json::parse(R"({"msg":"hi","extra":[1,{"a":null}]})"));
}

// Only __hostModule is taken out; message stays wrapped inside args. Zero is a valid id for both
// callbacks.
TEST(CallRecord, ServiceCallKeepsItsGroupOutOfTheArguments) {
  const auto parsed = parse_call_record(
      R"({"cmd":"anything","callback":0,"error":0,"__hostModule":"Http","message":{"cmd":"fetch"}})");
  ASSERT_TRUE(parsed.ok());
  const auto& record = *parsed;
  EXPECT_EQ(record.host_module, "Http");
  EXPECT_EQ(record.args, json::parse(R"({"message":{"cmd":"fetch"}})"));
}

// With nothing left over, args is an object and not null, so looking up a key in it still works.
// An empty cmd is accepted, and it may come last in the record.
TEST(CallRecord, EmptyArgumentsAreAnEmptyObject) {
  const auto parsed = parse_call_record(R"({"callback":3,"error":4,"cmd":""})");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->args, json::object());
}

// The text is a string_view because one row contains a NUL byte, where a plain C string would end.
struct RejectedRecord {
  const char* name;
  std::string_view text;
  bool not_json;
};

// GoogleTest finds this overload through the argument's namespace and prints the row's name in
// failure messages instead of the raw bytes of the struct.
void PrintTo(const RejectedRecord& row, std::ostream* out) { *out << row.name; }

class RejectedRecordTest : public ::testing::TestWithParam<RejectedRecord> {};

TEST_P(RejectedRecordTest, IsNotACallRecord) {
  const auto parsed = parse_call_record(GetParam().text);
  ASSERT_FALSE(parsed.ok());
  const CallRecordError& error = parsed.error();
  EXPECT_EQ(error.not_json, GetParam().not_json);
  EXPECT_FALSE(error.text.empty());
  // The page gets the sentence, not the library's exception id.
  EXPECT_EQ(error.text.find("[json.exception"), std::string::npos) << error.text;
}

// The final lambda turns the row names into test names, so they must be unique and free of spaces
// or punctuation. The number 1e400 counts as not JSON because it does not fit a double, and 1.0 is
// refused as an id because it is written as a fraction.
INSTANTIATE_TEST_SUITE_P(
    Shapes, RejectedRecordTest,
    ::testing::Values(
        RejectedRecord{"Empty", "", true}, RejectedRecord{"Garbage", "log(hi)", true},
        RejectedRecord{"Truncated", R"({"cmd":"log","callback":1)", true},
        RejectedRecord{"TrailingText", R"({"cmd":"log","callback":1,"error":2} x)", true},
        RejectedRecord{"NulAfterValue", "{\"cmd\":\"log\",\"callback\":1,\"error\":2}\0{}"sv, true},
        RejectedRecord{"NumberBeyondDouble", R"({"cmd":"log","callback":1,"error":2,"msg":1e400})",
                       true},
        RejectedRecord{"Comment", R"({"cmd":"log","callback":1,"error":2} // hi)", true},
        RejectedRecord{"Array", R"(["log",1,2])", false},
        RejectedRecord{"String", R"("log")", false}, RejectedRecord{"Null", "null", false},
        RejectedRecord{"CmdMissing", R"({"callback":1,"error":2})", false},
        RejectedRecord{"CmdNumber", R"({"cmd":5,"callback":1,"error":2})", false},
        RejectedRecord{"CmdNull", R"({"cmd":null,"callback":1,"error":2})", false},
        RejectedRecord{"CallbackMissing", R"({"cmd":"log","error":2})", false},
        RejectedRecord{"ErrorMissing", R"({"cmd":"log","callback":1})", false},
        RejectedRecord{"CallbackString", R"({"cmd":"log","callback":"1","error":2})", false},
        RejectedRecord{"CallbackNegative", R"({"cmd":"log","callback":-1,"error":2})", false},
        RejectedRecord{"CallbackFraction", R"({"cmd":"log","callback":1.5,"error":2})", false},
        RejectedRecord{"CallbackFloatForm", R"({"cmd":"log","callback":1.0,"error":2})", false},
        RejectedRecord{"ErrorBeyond32Bits", R"({"cmd":"log","callback":1,"error":4294967296})",
                       false},
        RejectedRecord{"ErrorNull", R"({"cmd":"log","callback":1,"error":null})", false},
        RejectedRecord{"HostModuleNumber", R"({"cmd":"x","callback":1,"error":2,"__hostModule":5})",
                       false}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace quorvi::bridge
