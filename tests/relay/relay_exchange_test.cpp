// Requests through the relay to a real HTTPS server on loopback: what goes
// on the wire, redirects, decoding, and the response record.
#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <string>
#include <vector>

#include "loopback_server.h"
#include "relay_fixture.h"

namespace quorvi::relay {
namespace {

using nlohmann::json;
using testing::Answer;
using testing::http_response;
using testing::LoopbackServer;
using testing::ReceivedRequest;
using testing::Reply;
using testing::ScopedRelay;
using testing::TestPki;
using testing::TlsFiles;

// Deflates the data in one call. The sign and size of window_bits pick the wrapping: MAX_WBITS +
// 16 gives a gzip header and trailer, a negative value gives bare deflate data with no header or
// checksum.
std::string compress(std::string_view data, int window_bits) {
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  // deflateBound is the worst-case size for this stream, so it has to come after deflateInit2.
  // With that much room a single Z_FINISH call can take the whole input, and no output loop is
  // needed.
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())) + 32, '\0');
  // zlib declares next_in without const unless told otherwise, hence the const_cast; deflate only
  // reads from it.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  // Cuts the worst-case buffer down to the bytes really written; left longer, the zero padding
  // would be sent as part of the body.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}
std::string gzip(std::string_view data) { return compress(data, MAX_WBITS + 16); }
// Content-Encoding "deflate" formally means zlib-wrapped data, but bare deflate is also met in
// practice. The /deflate path serves the bare form, so the relay has to cope with it.
std::string raw_deflate(std::string_view data) { return compress(data, -MAX_WBITS); }

// Frames each string as one HTTP/1.1 chunk: length in hex, CRLF, the bytes, CRLF. "Hello, "
// becomes "7\r\nHello, \r\n". An empty string among the chunks would be written with size 0, which
// a reader takes as the end of the body.
std::string chunked(const std::vector<std::string>& chunks) {
  std::string out;
  char size[32];
  for (const auto& chunk : chunks) {
    std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
    out += size + chunk + "\r\n";
  }
  return out + "0\r\n\r\n";
}

// Builds a reply whose head and body go out as one piece. Paths that need a pause, an odd framing
// or no length write their Reply by hand instead.
Reply reply(int status, std::string_view reason,
            const std::vector<std::pair<std::string, std::string>>& headers,
            std::string_view body) {
  return Reply{{http_response(status, reason, headers, body)}};
}

json byte_values(std::string_view bytes) {
  json values = json::array();
  // Plain char may be signed, and 0xff would then be stored as -1; the cast makes it 255, as the
  // tests expect. No bytes at all give an empty array, not null.
  for (const char c : bytes) values.push_back(static_cast<unsigned char>(c));
  return values;
}

// The request as the server saw it; the body as byte values, since it need
// not be UTF-8.
json describe(const ReceivedRequest& request) {
  json headers = json::object();
  // The first push_back turns the new null entry into an array, so a header sent once is still a
  // one-element list and a repeated one keeps its values in order. Names keep the case the server
  // recorded, which the tests for "Host" and "X-Auth-AppId" rely on.
  for (const auto& [name, value] : request.headers) headers[name].push_back(value);
  return {{"method", request.method},
          {"target", request.target},
          {"headers", headers},
          {"body", byte_values(request.body)}};
}

const std::string kLongText(5000, 'q');

// The service double: one behaviour per path.
Reply serve(const ReceivedRequest& request, const std::string& origin) {
  // The target includes the query, so the exact comparisons below match only addresses without
  // one. /echo is matched by prefix and also answers "/echo?x=1".
  const std::string& path = request.target;
  const auto plain = [](std::string_view body) {
    return reply(200, "OK", {{"Content-Type", "text/plain"}}, body);
  };
  // Must be tested before the /echo prefix below, which would otherwise answer this path at once.
  if (path == "/echo/slow") {
    // The body a moment after the head: longer than a short time limit.
    const std::string body = describe(request).dump();
    // Head and body are separate parts with 300 ms of delay, so the length is written by hand. The
    // "timed out" case allows 100 ms and gives up before the body is there.
    return Reply{{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\nConnection: close\r\n\r\n",
                  body},
                 std::chrono::milliseconds(300)};
  }
  if (path.starts_with("/echo")) {
    return reply(200, "OK", {{"Content-Type", "application/json"}}, describe(request).dump());
  }
  if (path == "/text/500") return reply(500, "Internal Server Error", {}, "Internal failure");
  // Written by hand so that the answer has neither a Content-Length nor a body.
  if (path == "/empty/204") return Reply{{"HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n"}};
  if (path == "/empty/200") return reply(200, "OK", {}, "");
  // A countdown of redirects: /hops/2 leads to /hops/1, then /hops/0, which answers 200. The
  // number is therefore the count of redirects, and one more request than that is made. The
  // Location is relative and has to be resolved against the current address.
  if (path.starts_with("/hops/")) {
    const int left = std::stoi(path.substr(6));
    if (left == 0) return plain("arrived");
    return reply(302, "Found", {{"Location", "/hops/" + std::to_string(left - 1)}}, "moved");
  }
  if (path == "/redirect/307-echo") return reply(307, "Temporary", {{"Location", "/echo"}}, "");
  if (path == "/redirect/absolute-capitals") {
    // The port is what follows the last colon of the origin; the first colon belongs to the
    // scheme.
    return reply(
        301, "Moved",
        {{"Location", "HTTPS://127.0.0.1:" + origin.substr(origin.rfind(':') + 1) + "/echo/abs"}},
        "");
  }
  // This host is not among the origins the fixture allows, so the redirect has to be stopped by
  // the scope check.
  if (path == "/redirect/other-host") {
    return reply(302, "Found", {{"Location", "https://localhost.test/x"}}, "");
  }
  if (path == "/redirect/http") {
    return reply(303, "See Other", {{"Location", "http://127.0.0.1/x"}}, "");
  }
  if (path == "/redirect/none") return reply(302, "Found", {}, "");
  // The IPv6 bracket is never closed, so a Location is present but cannot be parsed, unlike
  // /redirect/none, which has none.
  if (path == "/redirect/unusable") {
    return reply(308, "Permanent", {{"Location", "https://[::1/x"}}, "");
  }
  // The two names differ only in case and must be treated as one header.
  if (path == "/repeat") {
    return reply(200, "OK", {{"X-Seen", "first"}, {"x-seen", "second"}, {"X-Once", "only"}}, "");
  }
  if (path == "/gzip") return reply(200, "OK", {{"Content-Encoding", "gzip"}}, gzip(kLongText));
  if (path == "/deflate") {
    return reply(200, "OK", {{"Content-Encoding", "deflate"}}, raw_deflate(kLongText));
  }
  // The codings are listed in the order they were applied: gzip first, chunked around it. The
  // receiver has to undo the chunks before it can unzip.
  if (path == "/gzip-transfer") {
    return Reply{{"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n" +
                  chunked({gzip(kLongText)})}};
  }
  if (path == "/chunked") {
    return Reply{{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                  chunked({"Hello, ", "chunked ", "world"})}};
  }
  // A byte that is never valid, a three-byte sequence cut off after two bytes, and a valid
  // two-byte character. The literal is split because a hex escape would swallow the "b" or "c"
  // that follows it.
  if (path == "/invalid-utf8")
    return plain(
        "a\xff"
        "b\xe2\x82"
        "c\xc3\xa9");
  if (path == "/header-not-utf8") return reply(200, "OK", {{"X-Bad", "ok\xff"}}, "");
  if (path == "/json") return reply(200, "OK", {}, R"({"code":0,"data":[1,2]})");
  // The length is given because the literal starts with a NUL and would otherwise be read as
  // empty.
  if (path == "/binary") return reply(200, "OK", {}, std::string("\x00\x01\xff", 3));
  // An interim 100 answer comes ahead of the real one on the same connection; the reader must skip
  // it and report the second.
  if (path == "/informational") {
    return Reply{{"HTTP/1.1 100 Continue\r\n\r\n" + http_response(200, "OK", {}, "after 100")}};
  }
  return reply(404, "Not Found", {}, "no such path");
}

// Each test gets its own server and relay, so connection counts and recorded requests start
// afresh. The relay's scope holds two origins for the same port, the server's own and its
// localhost name; anything else counts as out of scope.
class ExchangeTest : public ::testing::Test {
 protected:
  // The handler names server_ while server_ is still being built. It calls origin() only when a
  // request comes in, by which time the server exists.
  ExchangeTest()
      : server_([this](const ReceivedRequest& request) { return serve(request, server_.origin()); },
                TlsFiles{TestPki::get().certificate("server"), TestPki::get().key("server")}),
        relay_({server_.origin(), "https://localhost:" + std::to_string(server_.port())}) {}

  std::string url(const std::string& path) const { return server_.origin() + path; }
  // The server's view of the request, from the /echo answer.
  json echoed(const Answer& answer) {
    // EXPECT, since an ASSERT can only return from a void function. The answer must have been
    // asked for as text: a JSON reply would put an object in "data", and get<std::string> would
    // throw.
    EXPECT_TRUE(answer.fulfilled) << answer.value;
    return json::parse(answer.value["data"].get<std::string>());
  }

  // The order matters: relay_ is built from the server's origin and port, and being declared last
  // it is destroyed first, while the server is still there.
  LoopbackServer server_;
  ScopedRelay relay_;
};

// An HTTP error status is still an answer: the promise is fulfilled and the 500 is reported as
// data. "headers" holds one string per name, "rawHeaders" a list. The 16 is the length of
// "Internal failure".
TEST_F(ExchangeTest, GetReturnsTheResponseRecord) {
  const Answer answer = relay_.get_text(url("/text/500"));
  ASSERT_TRUE(answer.fulfilled) << answer.value;
  EXPECT_EQ(answer.value["url"], url("/text/500"));
  EXPECT_EQ(answer.value["status"], 500);
  EXPECT_EQ(answer.value["data"], "Internal failure");
  EXPECT_EQ(answer.value["headers"]["content-length"], "16");
  EXPECT_EQ(answer.value["rawHeaders"]["connection"], json::array({"close"}));
}

TEST_F(ExchangeTest, HeadersOfTheRequestAreCompleted) {
  json seen = echoed(relay_.get_text(url("/echo"), {{"method", "get"}}));
  EXPECT_EQ(seen["method"], "GET");
  json headers = seen["headers"];
  EXPECT_EQ(headers["connection"], json::array({"close"}));
  EXPECT_EQ(headers["accept-encoding"], json::array({"gzip, deflate"}));
  EXPECT_EQ(headers["accept"], json::array({"*/*"}));
  EXPECT_EQ(headers["user-agent"], json::array({std::string(kUserAgent)}));
  // libcurl writes the name of this one header as "Host".
  EXPECT_EQ(headers["Host"], json::array({"127.0.0.1:" + std::to_string(server_.port())}));
  // A GET without a body must not announce one.
  EXPECT_FALSE(headers.contains("content-length"));
  EXPECT_FALSE(headers.contains("content-type"));
  EXPECT_FALSE(headers.contains("expect"));
}

// Page values replace the defaults for Accept and User-Agent, but Connection and Accept-Encoding
// are fixed by the relay. The page's Content-Length of 99 is dropped, as no body is sent.
TEST_F(ExchangeTest, PageHeadersAreLowerCasedAndFixedOnesWin) {
  json seen = echoed(relay_.get_text(url("/echo"), {{"headers",
                                                     {{"Accept", "application/json"},
                                                      {"User-Agent", "page/1"},
                                                      {"Connection", "keep-alive"},
                                                      {"Accept-Encoding", "br"},
                                                      {"Content-Length", "99"},
                                                      {"X-Auth-AppId", "24680"},
                                                      {"X-Empty", ""}}}}));
  json headers = seen["headers"];
  EXPECT_EQ(headers["accept"], json::array({"application/json"}));
  EXPECT_EQ(headers["user-agent"], json::array({"page/1"}));
  EXPECT_EQ(headers["connection"], json::array({"close"}));
  EXPECT_EQ(headers["accept-encoding"], json::array({"gzip, deflate"}));
  EXPECT_EQ(headers["x-auth-appid"], json::array({"24680"}));
  // libcurl takes a header line with nothing after the colon as an order to leave that header out,
  // so an empty value reaches the server only if it is passed in libcurl's special form for it.
  EXPECT_EQ(headers["x-empty"], json::array({""}));
  EXPECT_FALSE(headers.contains("content-length"));
  // The lookup is case-sensitive, so this shows that the header was not also sent under the page's
  // spelling.
  EXPECT_FALSE(headers.contains("X-Auth-AppId"));
}

TEST_F(ExchangeTest, BodiesAndTheirContentType) {
  struct Case {
    const char* name;
    json record;
    std::string body;
    std::optional<std::string> content_type;
  };
  // A nlohmann::json object keeps its keys sorted, so the payload written b, a goes out as
  // {"a":"x","b":1}. An empty JSON string is a body of two quote characters with length 2, not an
  // empty body. In the text case the accented letter takes two bytes, so the length is 6 for five
  // letters.
  const std::vector<Case> cases = {
      {"json gets the default content type",
       {{"method", "POST"}, {"body", {{"type", "Json"}, {"payload", {{"b", 1}, {"a", "x"}}}}}},
       R"({"a":"x","b":1})",
       "application/json; charset=utf-8"},
      {"json keeps the page's content type",
       {{"method", "POST"},
        {"headers", {{"Content-Type", "application/json"}}},
        {"body", {{"type", "Json"}, {"payload", {1, 2}}}}},
       "[1,2]",
       "application/json"},
      {"text has no content type",
       {{"method", "PUT"}, {"body", {{"type", "Text"}, {"payload", "h\xc3\xa9llo"}}}},
       "h\xc3\xa9llo",
       std::nullopt},
      {"bytes are sent as they are",
       {{"method", "POST"}, {"body", {{"type", "Bytes"}, {"payload", {0, 104, 255}}}}},
       std::string("\x00h\xff", 3),
       std::nullopt},
      {"form is url-encoded",
       {{"method", "POST"},
        {"body", {{"type", "Form"}, {"payload", {{"a b", "c&d"}, {"e", "\xc3\xa9"}}}}}},
       "a+b=c%26d&e=%C3%A9",
       "application/x-www-form-urlencoded"},
      {"empty json string",
       {{"method", "DELETE"}, {"body", {{"type", "Json"}, {"payload", ""}}}},
       "\"\"",
       "application/json; charset=utf-8"},
  };
  for (const auto& c : cases) {
    json record = c.record;
    record["url"] = url("/echo");
    // Type 2 asks for text, which echoed() needs in order to parse the answer itself.
    record["responseType"] = 2;
    json seen = echoed(relay_.request(record));
    EXPECT_EQ(seen["method"], record["method"]) << c.name;
    // Compared as byte values because the bytes case holds 0xff, which is not UTF-8 and could not
    // be carried in a JSON string.
    EXPECT_EQ(seen["body"], byte_values(c.body)) << c.name;
    EXPECT_EQ(seen["headers"]["content-length"], json::array({std::to_string(c.body.size())}))
        << c.name;
    if (c.content_type) {
      EXPECT_EQ(seen["headers"]["content-type"], json::array({*c.content_type})) << c.name;
    } else {
      EXPECT_FALSE(seen["headers"].contains("content-type")) << c.name;
    }
  }
}

TEST_F(ExchangeTest, QueryPairsAreAppendedButNotReported) {
  const Answer answer =
      relay_.get_text(url("/echo?x=1"), {{"query", {{"q", "a b&c"}, {"lastId", "7"}}}});
  json seen = echoed(answer);
  // The pairs follow the address's own query, joined with "&". They come in key order, lastId
  // before q, because the record is a sorted JSON object. The space becomes "+" and the "&" inside
  // the value becomes %26, so it cannot start a new pair.
  EXPECT_EQ(seen["target"], "/echo?x=1&lastId=7&q=a+b%26c");
  EXPECT_EQ(answer.value["url"], url("/echo?x=1"));
}

// The scheme is lower-cased, "a/.." cancels out, "." vanishes and the space is encoded:
// /echo/a/../b/./c d becomes /echo/b/c%20d. The same form goes to the server and back to the page.
TEST_F(ExchangeTest, UrlIsNormalisedBeforeItIsSentAndReported) {
  const std::string asked =
      "HTTPS://127.0.0.1:" + std::to_string(server_.port()) + "/echo/a/../b/./c d";
  const Answer answer = relay_.get_text(asked);
  json seen = echoed(answer);
  EXPECT_EQ(seen["target"], "/echo/b/c%20d");
  EXPECT_EQ(answer.value["url"], url("/echo/b/c%20d"));
}

// The scope lists localhost in lower case, so the request passes only if the host is compared
// without regard to case.
TEST_F(ExchangeTest, HostNameInCapitalsIsLowerCasedInTheReply) {
  const std::string port = std::to_string(server_.port());
  const Answer answer = relay_.get_text("https://LocalHost:" + port + "/echo");
  ASSERT_TRUE(answer.fulfilled) << answer.value;
  EXPECT_EQ(answer.value["url"], "https://localhost:" + port + "/echo");
}

TEST_F(ExchangeTest, ResponseKinds) {
  // Without a responseType the body is parsed as JSON.
  const Answer as_json = relay_.request({{"method", "GET"}, {"url", url("/json")}});
  ASSERT_TRUE(as_json.fulfilled) << as_json.value;
  EXPECT_EQ(as_json.value["data"], json::parse(R"({"code":0,"data":[1,2]})"));

  // The extra fields override what get_text sets, so this asks for bytes (3) instead of text.
  const Answer as_bytes = relay_.get_text(url("/binary"), {{"responseType", 3}});
  EXPECT_EQ(as_bytes.value["data"], json::array({0, 1, 255}));

  const Answer not_json = relay_.request({{"method", "GET"}, {"url", url("/text/500")}});
  EXPECT_FALSE(not_json.fulfilled);
  const std::string text = not_json.value.get<std::string>();
  EXPECT_TRUE(text.starts_with("Network Error: Json Error: ")) << text;
  const std::string failure = text.substr(std::string("Network Error: ").size());
  // The failure is repeated as its own cause: "F: F".
  const std::size_t half = (failure.size() - 2) / 2;
  EXPECT_EQ(failure.substr(half, 2), ": ") << text;
  EXPECT_EQ(failure.substr(0, half), failure.substr(half + 2)) << text;
}

TEST_F(ExchangeTest, EmptyAnswers) {
  const Answer no_content = relay_.get_text(url("/empty/204"));
  EXPECT_EQ(no_content.value["status"], 204);
  EXPECT_EQ(no_content.value["data"], "");
  const Answer empty = relay_.get_text(url("/empty/200"));
  EXPECT_EQ(empty.value["status"], 200);
  EXPECT_EQ(empty.value["data"], "");
  // The answer to this HEAD announces gzip but brings no data. The decoder must accept that as an
  // empty body, not report a broken stream.
  const Answer head = relay_.get_text(url("/gzip"), {{"method", "HEAD"}});
  EXPECT_EQ(head.value["status"], 200);
  EXPECT_EQ(head.value["data"], "");
}

// The body and the page's own Content-Length are both dropped for HEAD, even for "some text",
// where the 9 would have been right.
TEST_F(ExchangeTest, HeadSendsNoBodyAndNoLength) {
  for (const json& body : {json{{"type", "Json"}, {"payload", {{"a", 1}}}},
                           json{{"type", "Text"}, {"payload", "some text"}}}) {
    SCOPED_TRACE(body.dump());
    const Answer answer = relay_.request({{"method", "head"},
                                          {"url", url("/echo/head")},
                                          {"headers", {{"Content-Length", "9"}}},
                                          {"body", body},
                                          {"responseType", 2}});
    ASSERT_TRUE(answer.fulfilled) << answer.value;
    EXPECT_EQ(answer.value["status"], 200);
    // A HEAD answer has no body to echo the request in, so the server's own record is read
    // instead.
    const ReceivedRequest seen = server_.requests().back();
    EXPECT_EQ(seen.method, "HEAD");
    EXPECT_EQ(seen.header("content-length"), std::nullopt);
    EXPECT_EQ(seen.header("content-type"), std::nullopt);
    EXPECT_EQ(seen.body, "");
  }
}

TEST_F(ExchangeTest, BodiesAreDecoded) {
  // The first two are content codings, the last a transfer coding; the page sees the same plain
  // text for all of them.
  for (const char* path : {"/gzip", "/deflate", "/gzip-transfer"}) {
    const Answer answer = relay_.get_text(url(path));
    ASSERT_TRUE(answer.fulfilled) << path << ": " << answer.value;
    EXPECT_EQ(answer.value["data"], kLongText) << path;
  }
  EXPECT_EQ(relay_.get_text(url("/chunked")).value["data"], "Hello, chunked world");
  EXPECT_EQ(relay_.get_text(url("/informational")).value["data"], "after 100");
}

// The cut-off sequence e2 82 becomes one replacement character, not one per byte, and the valid
// character after it is untouched.
TEST_F(ExchangeTest, InvalidUtf8InTheBodyIsReplaced) {
  EXPECT_EQ(relay_.get_text(url("/invalid-utf8")).value["data"],
            "a\xef\xbf\xbd"
            "b\xef\xbf\xbd"
            "c\xc3\xa9");
}

// Header values are held to strict UTF-8, unlike bodies, where bad bytes are replaced. The value
// is "ok\xff", so the bad byte is at index 2. This message comes without the "Network Error: "
// prefix.
TEST_F(ExchangeTest, HeaderValueThatIsNotUtf8FailsTheRequest) {
  const Answer answer = relay_.get_text(url("/header-not-utf8"));
  EXPECT_FALSE(answer.fulfilled);
  EXPECT_EQ(answer.value, "invalid utf-8 sequence of 1 bytes from index 2");
}

TEST_F(ExchangeTest, RepeatedHeaderKeepsLastValueAndAllRawValues) {
  const Answer answer = relay_.get_text(url("/repeat"));
  EXPECT_EQ(answer.value["headers"]["x-seen"], "second");
  EXPECT_EQ(answer.value["rawHeaders"]["x-seen"], json::array({"first", "second"}));
  EXPECT_EQ(answer.value["rawHeaders"]["x-once"], json::array({"only"}));
}

TEST_F(ExchangeTest, RedirectsAreFollowedUpToFive) {
  const Answer five = relay_.get_text(url("/hops/5"));
  ASSERT_TRUE(five.fulfilled) << five.value;
  EXPECT_EQ(five.value["status"], 200);
  EXPECT_EQ(five.value["data"], "arrived");
  // The address reported is the one asked for, not /hops/0 where the chain ended.
  EXPECT_EQ(five.value["url"], url("/hops/5"));

  const Answer six = relay_.get_text(url("/hops/6"));
  EXPECT_FALSE(six.fulfilled);
  EXPECT_EQ(six.value, "Network Error: Too many redirections: Too many redirections");
}

// Status 307 requires the method and body to be repeated at the new address, so the body must
// still be at hand after the first send.
TEST_F(ExchangeTest, RedirectKeepsMethodHeadersAndBody) {
  json seen = echoed(relay_.request({{"method", "POST"},
                                     {"url", url("/redirect/307-echo")},
                                     {"headers", {{"X-Token", "t"}}},
                                     {"body", {{"type", "Text"}, {"payload", "kept"}}},
                                     {"responseType", 2}}));
  EXPECT_EQ(seen["method"], "POST");
  EXPECT_EQ(seen["target"], "/echo");
  EXPECT_EQ(seen["body"], byte_values("kept"));
  EXPECT_EQ(seen["headers"]["x-token"], json::array({"t"}));
}

TEST_F(ExchangeTest, AbsoluteRedirectTargetIsNormalisedAndFollowed) {
  json seen = echoed(relay_.get_text(url("/redirect/absolute-capitals")));
  EXPECT_EQ(seen["target"], "/echo/abs");
}

// A redirect target goes through the same scope check as the page's own address, and its refusal
// has no "Network Error: " prefix. A missing or unparsable Location is a network error, with the
// text repeated as its own cause.
TEST_F(ExchangeTest, RedirectFailures) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/redirect/other-host", "url not allowed on the configured scope: https://localhost.test/x"},
      {"/redirect/http", "url not allowed on the configured scope: http://127.0.0.1/x"},
      {"/redirect/none",
       "Network Error: InvalidResponse: missing or invalid location header: InvalidResponse: "
       "missing or invalid location header"},
      {"/redirect/unusable",
       "Network Error: InvalidResponse: invalid redirection url: InvalidResponse: invalid "
       "redirection url"},
  };
  for (const auto& [path, text] : cases) {
    const Answer answer = relay_.get_text(url(path));
    EXPECT_FALSE(answer.fulfilled) << path;
    EXPECT_EQ(answer.value, text) << path;
  }
}

TEST_F(ExchangeTest, EveryRequestOpensItsOwnConnection) {
  // Counted as a difference, so that connections made earlier would not matter.
  const int before = server_.connections();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(relay_.get_text(url("/empty/200")).fulfilled);
  EXPECT_EQ(server_.connections() - before, 3);
  ASSERT_TRUE(relay_.get_text(url("/hops/2")).fulfilled);
  // /hops/2 takes three requests, for 2, 1 and 0, which brings the total from 3 to 6: a redirect
  // opens a new connection even to the same server.
  EXPECT_EQ(server_.connections() - before, 6);
}

TEST_F(ExchangeTest, AHandleUsedBeforeCarriesNothingIntoTheNextRequest) {
  // Each transfer thread reuses the handle of the exchange it answered last.
  // Every earlier request runs twice, so that each thread's next GET gets
  // a handle it used.
  struct Case {
    const char* name;
    json earlier;
    std::string next_path;
  };
  const std::vector<Case> cases = {
      {"post with headers and a body",
       {{"method", "POST"},
        {"url", url("/echo")},
        {"headers", {{"X-Token", "secret"}, {"Content-Type", "text/x"}}},
        {"body", {{"type", "Text"}, {"payload", "left over?"}}}},
       "/echo"},
      {"head", {{"method", "HEAD"}, {"url", url("/echo")}}, "/echo"},
      {"redirected put",
       {{"method", "PUT"},
        {"url", url("/redirect/307-echo")},
        {"body", {{"type", "Text"}, {"payload", "x"}}}},
       "/echo"},
      {"failed", {{"method", "GET"}, {"url", url("/header-not-utf8")}}, "/echo"},
      // Its limit must not cut the next request short.
      {"timed out",
       {{"method", "GET"},
        {"url", url("/echo/slow")},
        {"timeout", {{"secs", 0}, {"nanos", 100000000}}}},
       "/echo/slow"},
  };
  for (const auto& c : cases) {
    json earlier = c.earlier;
    earlier["responseType"] = 2;
    // The outcome is not checked here, since the "failed" and "timed out" cases are meant to be
    // rejected.
    for (int i = 0; i < 2; ++i) relay_.request(earlier);
    for (int i = 0; i < 2; ++i) {
      // In the timed-out case this asks for the slow path again, without the short limit. If the
      // 100 ms were still set on the handle, the 300 ms answer would be cut off and echoed() would
      // report it.
      json seen = echoed(relay_.get_text(url(c.next_path)));
      EXPECT_EQ(seen["method"], "GET") << c.name;
      EXPECT_EQ(seen["target"], c.next_path) << c.name;
      EXPECT_EQ(seen["body"], json::array()) << c.name;
      // Each of these could remain from an earlier upload: the page's own headers, the length of
      // the old body, or the Expect header libcurl can add to uploads.
      for (const char* header : {"x-token", "content-type", "content-length", "expect"}) {
        EXPECT_FALSE(seen["headers"].contains(header)) << c.name << ": " << header;
      }
    }
  }
}

// The limit may be a bare number or an object with secs and nanos. Both are far longer than the
// request takes, so this covers acceptance; a limit that runs out is used in the handle test
// above.
TEST_F(ExchangeTest, TimeoutInBothFormsIsAccepted) {
  EXPECT_TRUE(relay_.get_text(url("/empty/200"), {{"timeout", 30}}).fulfilled);
  EXPECT_TRUE(
      relay_.get_text(url("/empty/200"), {{"timeout", {{"secs", 30}, {"nanos", 5}}}}).fulfilled);
}

}  // namespace
}  // namespace quorvi::relay
