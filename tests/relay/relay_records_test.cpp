// Requests the relay refuses before anything is sent, the operation records,
// and the text helpers behind request bodies and response data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "relay/body.h"
#include "relay/relay.h"
#include "relay_call.h"

namespace quorvi::relay {
namespace {

using nlohmann::json;
using testing::Answer;
using testing::call;

// The fixture's scope is built from this origin alone, so cases that should pass the scope extend
// it with a path, and cases that should not change its scheme, host or port.
constexpr const char* kOrigin = "https://notes.example.com";

// Nothing here reaches the network: every case is refused first.
class RefusedRequestTest : public ::testing::Test {
 protected:
  // googletest builds a new fixture for each test, so a client dropped in one test is still
  // present in the next.
  RefusedRequestTest()
      : relay_(UrlScope::for_base_url(kOrigin).value(), RelayOptions{}),
        client_(testing::create_client(relay_)) {}

  // Without a second argument the request names the fixture's live client. Tests pass `client_ +
  // 1`, an id this relay has not handed out, when the client check itself has to fail.
  Answer request(json options, std::optional<std::uint32_t> client = std::nullopt) {
    return call(relay_, {{"cmd", "httpRequest"},
                         {"client", client.value_or(client_)},
                         {"options", std::move(options)}});
  }

  // Must stay declared ahead of `client_`: members are initialised in declaration order, and
  // creating the client calls into the relay.
  Relay relay_;
  std::uint32_t client_;
};

// `record` is the `options` part of an httpRequest, not the whole message. `text` has to equal the
// refusal completely, so a change of wording in the relay shows up here.
struct RefusalCase {
  const char* name;
  json record;
  std::string text;
};

// Shared by the four timeout cases: text, a negative number, a fraction, and an object lacking
// `nanos` all end in this one message rather than in one of their own.
constexpr const char* kTimeoutText =
    "data did not match any accepted form of `timeout`: whole seconds, or an object of `secs` "
    "and `nanos`";

// Every record is sent with the live client, so the refusal comes from the record and not from a
// missing client.
TEST_F(RefusedRequestTest, RecordsThatAreRefusedWithTheirText) {
  const std::string ok_url = std::string(kOrigin) + "/note/x";
  // Two quoting styles are pinned down. A bad URL is shown escaped: the six characters a, quote,
  // b, backslash, c, newline come back as nine, since three of them gain a backslash. A bad header
  // is shown raw between backticks, so its line break or DEL appears unchanged in the text.
  const std::vector<RefusalCase> cases = {
      {"relative url",
       {{"method", "GET"}, {"url", "/note/x"}},
       "invalid value: string \"/note/x\", expected relative URL without a base"},
      {"url with quotes and backslash escaped",
       {{"method", "GET"}, {"url", "a\"b\\c\n"}},
       "invalid value: string \"a\\\"b\\\\c\\n\", expected relative URL without a base"},
      {"header name with a space",
       {{"method", "GET"}, {"url", ok_url}, {"headers", {{"bad name", "x"}}}},
       "invalid header `bad name` `x`"},
      {"header value with a line break",
       {{"method", "GET"}, {"url", ok_url}, {"headers", {{"X-A", "a\nb"}}}},
       "invalid header `X-A` `a\nb`"},
      {"header value with DEL",
       {{"method", "GET"}, {"url", ok_url}, {"headers", {{"X-A", "a\x7f"}}}},
       "invalid header `X-A` `a\x7f`"},
      {"timeout as text", {{"method", "GET"}, {"url", ok_url}, {"timeout", "5"}}, kTimeoutText},
      {"timeout negative", {{"method", "GET"}, {"url", ok_url}, {"timeout", -1}}, kTimeoutText},
      {"timeout fraction", {{"method", "GET"}, {"url", ok_url}, {"timeout", 1.5}}, kTimeoutText},
      {"timeout without nanos",
       {{"method", "GET"}, {"url", ok_url}, {"timeout", {{"secs", 1}}}},
       kTimeoutText},
      {"http scheme of the service host",
       {{"method", "GET"}, {"url", "http://notes.example.com/x"}},
       "url not allowed on the configured scope: http://notes.example.com/x"},
      {"host that merely begins with the service host",
       {{"method", "GET"}, {"url", "https://notes.example.com.evil.test/x"}},
       "url not allowed on the configured scope: https://notes.example.com.evil.test/x"},
      {"another port",
       {{"method", "GET"}, {"url", "https://notes.example.com:8443/"}},
       "url not allowed on the configured scope: https://notes.example.com:8443/"},
      {"method with a space", {{"method", "GE T"}, {"url", ok_url}}, "invalid HTTP method"},
      {"empty method", {{"method", ""}, {"url", ok_url}}, "invalid HTTP method"},
      {"CONNECT in any case",
       {{"method", "connect"}, {"url", ok_url}},
       "Network Error: CONNECT is not supported: CONNECT is not supported"},
      {"missing method", {{"url", ok_url}}, "missing field `method`"},
      {"missing url", {{"method", "GET"}}, "missing field `url`"},
      {"unknown body type",
       {{"method", "POST"}, {"url", ok_url}, {"body", {{"type", "Xml"}, {"payload", ""}}}},
       "unknown variant \"Xml\", expected one of `Json`, `Text`, `Bytes`, `Form`"},
      {"byte out of range",
       {{"method", "POST"}, {"url", ok_url}, {"body", {{"type", "Bytes"}, {"payload", {1, 256}}}}},
       "invalid value: integer `256`, expected u8"},
      {"response type out of range",
       {{"method", "GET"}, {"url", ok_url}, {"responseType", 4}},
       "invalid value: integer `4`, expected 1, 2 or 3"},
  };
  // The checks are EXPECT, so one wrong text does not hide the cases after it; the name tells
  // which one failed.
  for (const auto& c : cases) {
    const Answer answer = request(c.record);
    EXPECT_FALSE(answer.fulfilled) << c.name;
    // Compares a JSON value with a string, which is equal only if the relay rejected with a plain
    // string, not with an object holding the message.
    EXPECT_EQ(answer.value, c.text) << c.name;
  }
}

// The unknown client makes the request fail one step after the scope, so acceptance by the scope
// is shown without sending anything. The host is lower-cased before it is matched; the raw text
// would not match, as globs are case-sensitive.
TEST_F(RefusedRequestTest, CapitalisedHostIsNormalisedAndPassesTheScope) {
  // Passing the scope is visible as the next check failing: the client.
  const Answer answer =
      request({{"method", "GET"}, {"url", "https://NOTES.Example.COM/a/../b"}}, client_ + 1);
  EXPECT_EQ(answer.value, "http client dropped or not initialized");
}

// The request has three faults at once: a foreign host, an unknown client and a refused method.
// Only the first check that runs can name its fault, so the text reveals the order.
TEST_F(RefusedRequestTest, ScopeIsCheckedBeforeTheClientAndTheMethod) {
  const Answer answer =
      request({{"method", "CONNECT"}, {"url", "https://elsewhere.test/"}}, client_ + 1);
  EXPECT_EQ(answer.value, "url not allowed on the configured scope: https://elsewhere.test/");
}

// The URL is within the scope and the method is valid, which leaves the dropped client as the only
// ground for refusal.
TEST_F(RefusedRequestTest, DroppedClientIsRefused) {
  const Answer dropped = call(relay_, {{"cmd", "dropClient"}, {"client", client_}});
  EXPECT_TRUE(dropped.fulfilled);
  EXPECT_TRUE(dropped.value.is_null());
  const Answer answer = request({{"method", "GET"}, {"url", std::string(kOrigin) + "/"}});
  EXPECT_FALSE(answer.fulfilled);
  EXPECT_EQ(answer.value, "http client dropped or not initialized");
  // Dropping an unknown client is not an error.
  EXPECT_TRUE(call(relay_, {{"cmd", "dropClient"}, {"client", client_}}).fulfilled);
}

TEST_F(RefusedRequestTest, ClientsAreIndependentAndKeepTheirOptions) {
  // `connectTimeout` is given in its object form, with `nanos` present even though it is zero.
  const Answer with_options = call(
      relay_,
      {{"cmd", "createClient"},
       {"options", {{"maxRedirections", 1}, {"connectTimeout", {{"secs", 1}, {"nanos", 0}}}}}});
  ASSERT_TRUE(with_options.fulfilled);
  // ASSERT rather than EXPECT, because the id read on the next line is used for the drop that
  // follows and means nothing if the value is not an unsigned number.
  ASSERT_TRUE(with_options.value.is_number_unsigned());
  const auto other = with_options.value.get<std::uint32_t>();
  ASSERT_NE(other, client_);
  ASSERT_TRUE(call(relay_, {{"cmd", "dropClient"}, {"client", other}}).fulfilled);
  // The first client is untouched by dropping the second.
  const Answer answer = request({{"method", "GET"}, {"url", "https://elsewhere.test/"}});
  EXPECT_EQ(answer.value, "url not allowed on the configured scope: https://elsewhere.test/");
}

// These go through `call` directly, since `request` fills in `cmd`, `client` and `options` and
// could not leave one out. The empty record is written `json::object()` because empty braces would
// make a JSON null.
TEST_F(RefusedRequestTest, MalformedOperationRecords) {
  const std::vector<std::pair<json, std::string>> cases = {
      {{{"cmd", "fetch"}},
       "unknown variant \"fetch\", expected one of `createClient`, `httpRequest`, `dropClient`"},
      {json::object(), "missing field `cmd`"},
      {{{"cmd", "httpRequest"}, {"options", json::object()}}, "missing field `client`"},
      {{{"cmd", "dropClient"}, {"client", -1}}, "invalid value: integer `-1`, expected u32"},
      {{{"cmd", "httpRequest"}, {"client", "7"}}, "invalid type: string \"7\", expected u32"},
      {{{"cmd", "createClient"}, {"options", {{"maxRedirections", "many"}}}},
       "invalid type: string \"many\", expected an integer"},
  };
  for (const auto& [message, text] : cases) {
    const Answer answer = call(relay_, message);
    EXPECT_FALSE(answer.fulfilled) << message;
    EXPECT_EQ(answer.value, text) << message;
  }
}

// Byte order puts `Z` (0x5A) before `a` (0x61), and `é`, whose UTF-8 form starts with 0xC3, after
// every ASCII name. Nested objects are sorted too, while arrays keep their order.
TEST(CompactJson, SortsMembersByBytesAndKeepsIntegers) {
  const json value = json::parse(R"({"b": 1, "a": [1, 2.5, "x y", -3], "\u00e9": true, "Z": null,
                                     "n": {"y": "\"q\"\n", "x": 10000000000}})");
  // 10000000000 does not fit in 32 bits and must still print as plain digits. The space inside "x
  // y" survives although spacing between tokens goes, and `é` is written as raw UTF-8, not as an
  // escape.
  EXPECT_EQ(compact_json(value),
            "{\"Z\":null,\"a\":[1,2.5,\"x y\",-3],\"b\":1,"
            "\"n\":{\"x\":10000000000,\"y\":\"\\\"q\\\"\\n\"},\"\xc3\xa9\":true}");
}

}  // namespace
}  // namespace quorvi::relay
