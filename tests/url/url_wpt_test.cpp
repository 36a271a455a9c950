// The WHATWG URL conformance data (web-platform-tests urltestdata.json and
// toascii.json), kept in tests/data/wpt-url.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

#include "url/url.h"

namespace quorvi::url {
namespace {

nlohmann::json load_json(const std::string& name) {
  const std::string path = std::string(QUORVI_WPT_URL_DATA) + "/" + name;
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open " + path);
  return nlohmann::json::parse(in);
}

bool is_http_like(const std::string& text) {
  std::string lowered;
  for (char c : text) {
    if (static_cast<unsigned char>(c) <= 0x20 && lowered.empty()) continue;  // leading trim
    lowered.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  }
  return lowered.starts_with("http:") || lowered.starts_with("https:");
}

std::string quoted(const std::string& text) { return nlohmann::json(text).dump(); }

// What parsing `input` against `base` gives: the href, or "failure: reason".
std::string outcome(const std::string& input, const nlohmann::json& base) {
  Result<Url> base_url = Url{};
  if (base.is_string()) {
    base_url = parse_url(base.get<std::string>());
    if (!base_url) return "failure: base does not parse: " + base_url.error().text;
  }
  const auto result = parse_url(input, base.is_string() ? &*base_url : nullptr);
  if (!result) return "failure: " + result.error().text;
  return result->href;
}

// Every case whose input or base is an http(s) URL, or that must fail, gives
// the expected href or failure. The other cases (file:, data:, custom
// schemes, ...) are walked too and reported separately.
TEST(UrlWpt, UrlTestDataGivesExpectedHrefOrFailure) {
  const nlohmann::json cases = load_json("urltestdata.json");
  int relevant = 0;
  int relevant_failed = 0;
  int other = 0;
  int other_failed = 0;
  for (const auto& test : cases) {
    if (!test.is_object()) continue;  // comment strings
    const std::string input = test.at("input").get<std::string>();
    const nlohmann::json& base = test.at("base");
    const bool must_fail = test.value("failure", false);
    const bool is_relevant = must_fail || is_http_like(input) ||
                             (base.is_string() && is_http_like(base.get<std::string>()));
    const std::string got = outcome(input, base);
    const bool passed =
        must_fail ? got.starts_with("failure: ") : got == test.at("href").get<std::string>();
    (is_relevant ? relevant : other) += 1;
    if (passed) continue;
    (is_relevant ? relevant_failed : other_failed) += 1;
    ADD_FAILURE() << "input " << quoted(input) << " base " << base.dump() << "\n  expected "
                  << (must_fail ? "failure" : quoted(test.at("href").get<std::string>()))
                  << "\n  got      " << quoted(got);
  }
  std::cout << "http(s)/failure cases: " << relevant - relevant_failed << " of " << relevant
            << " pass; other cases: " << other - other_failed << " of " << other << " pass\n";
  EXPECT_GT(relevant, 0);
}

// toascii.json follows the UTS #46 mapping table of Unicode 16, while
// Debian 12's ICU 72 ships that of Unicode 15.0. These hosts map differently
// between the two (newly ignored, newly mapped or valid code points); none is
// an http(s) case of urltestdata.json. They are reported, not failed, and a
// note is printed once a newer ICU gets them right.
const std::set<std::string> kOlderIdnaTableHosts = {
    "look\u180eout.net", "look\u206bout.net", "\u04c0.com",     "\U0002f868.com",
    "\u2183.com",        "\u1e9e.com",        "\u1e9e.foo.com",
};

// Host-only cases, run as the conformance suite does: as the host of an
// https URL.
TEST(UrlWpt, ToAsciiDataGivesExpectedHostOrFailure) {
  const nlohmann::json cases = load_json("toascii.json");
  int total = 0;
  int failed = 0;
  int known = 0;
  for (const auto& test : cases) {
    if (!test.is_object()) continue;
    const std::string input = test.at("input").get<std::string>();
    const nlohmann::json& expected = test.at("output");
    const auto result = parse_url("https://" + input + "/x");
    std::string got;
    if (!result) {
      got = "failure: " + result.error().text;
    } else {
      got = result->host;
    }
    const bool passed =
        expected.is_null() ? got.starts_with("failure: ") : got == expected.get<std::string>();
    const bool older_table = kOlderIdnaTableHosts.contains(input);
    ++total;
    if (older_table) {
      ++known;
      if (passed) std::cout << "now passes with this ICU: " << quoted(input) << "\n";
      continue;
    }
    if (passed) continue;
    ++failed;
    ADD_FAILURE() << "host " << quoted(input) << "\n  expected "
                  << (expected.is_null() ? "failure" : quoted(expected.get<std::string>()))
                  << "\n  got      " << quoted(got);
  }
  std::cout << "toascii cases: " << total - failed - known << " of " << total - known << " pass; "
            << known << " left out (IDNA table of a newer Unicode)\n";
  EXPECT_EQ(known, static_cast<int>(kOlderIdnaTableHosts.size()));
}

}  // namespace
}  // namespace quorvi::url
