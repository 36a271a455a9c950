/*
 * Sends URIs to PageOrigin::serve() over fixture tables and checks status, headers, body, type and
 * diagnostics. The path is looked up as a key; after a miss the name is tried with .html and with
 * /index.html, then the page document answers, and a 404 is left for when that cannot be read
 * either. A miss writes a line to the stream passed to the constructor. Documents also get a
 * policy with a fresh nonce, which takes the place of the placeholders in their body.
 */
#include "assets/page_origin.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "brotli_fixture.h"

namespace quorvi::assets {
namespace {

using namespace std::string_literals;
using testing::FixtureTable;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Holds no nonce placeholder, so the served body can be compared with it unchanged.
const std::string kDocument = "<!DOCTYPE html>\n<html lang=\"zh\"><head></head></html>\n";
const std::string kStyle = "body{margin:0}";
const std::string kScript = "import{a}from\"./x.js\";console.log(a);";
const std::string kPng = "\x89PNG\r\n\x1A\n\0\0\0\rIHDR\0\0\0\x10"s;
// Starts with an XML declaration, so by content alone it would be text/xml; the expected
// image/svg+xml can come only from the name.
const std::string kIcon = "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
const std::string kWoff2 = "wOF2\0\x01\0\0\0\0\x24\x18"s;
const std::string kWoff = "wOFF\0\x01\0\0\0\0\xFE\x8C"s;
const std::string kAbout = "<p>about</p>";
const std::string kGuide = "<p>guide</p>";

// Besides intact files it holds two damaged ones: broken.html compresses well but is not valid
// UTF-8, and corrupt.js is stored through raw() and cannot be decompressed. Callers keep the
// returned fixture in a variable, because tables view its strings.
FixtureTable page_fixture() {
  FixtureTable fixture;
  fixture.file("/index.html", kDocument)
      .file("/assets/index.1a2b3c4d.css", kStyle)
      .file("/assets/index.1a2b3c4d.js", kScript)
      .file("/logo.png", kPng)
      .file("/favicon.svg", kIcon)
      .file("/assets/roboto-latin-400-normal.f6734f81.woff2", kWoff2)
      .file("/assets/roboto-all-400-normal.e41533d5.woff", kWoff)
      .file("/about.html", kAbout)
      .file("/guide/index.html", kGuide)
      .file("/broken.html", "<p>caf\xE9 \xF0\x9F\x93</p>")
      .raw("/corrupt.js", "this was never compressed");
  return fixture;
}

// The line names the .html candidate whatever is served in the end: a request for "guide" logs
// "fallback to guide.html" although /guide/index.html answers it.
std::string fallback_line(const std::string& name) {
  return "Asset `" + name + "` not found; fallback to " + name + ".html\n";
}

TEST(PageOrigin, ServesEachRequestFromTheTable) {
  struct Case {
    const char* what;
    const char* uri;
    std::string body;
    const char* type;
    std::string diagnostics;
  };
  // "%6C" is the letter l, so the path is decoded before the lookup and finds /logo.png. In
  // broken.html the lone byte E9 becomes one U+FFFD (EF BF BD), and so does the cut-off sequence
  // F0 9F 93 as a whole, not one for each byte. A URI of another origin gets the document without
  // a diagnostic, even though its path names a file in the table. A decoded line feed is logged as
  // the text \x0A, so that a request cannot add lines of its own.
  const Case cases[] = {
      {"bare origin", "quorvi://localhost", kDocument, "text/html", ""},
      {"origin with slash", "quorvi://localhost/", kDocument, "text/html", ""},
      {"style sheet with query and fragment",
       "quorvi://localhost/assets/index.1a2b3c4d.css?v=3#top", kStyle, "text/css", ""},
      {"script", "quorvi://localhost/assets/index.1a2b3c4d.js", kScript, "text/javascript", ""},
      {"percent-encoded letter", "quorvi://localhost/%6Cogo.png", kPng, "image/png", ""},
      {"unknown word", "quorvi://localhost/notes", kDocument, "text/html", fallback_line("notes")},
      {"unknown script is the document, typed by content", "quorvi://localhost/assets/missing.js",
       kDocument, "text/html", fallback_line("assets/missing.js")},
      {"keys are case-sensitive", "quorvi://localhost/INDEX.HTML", kDocument, "text/html",
       fallback_line("INDEX.HTML")},
      {"name + .html", "quorvi://localhost/about", kAbout, "text/html", fallback_line("about")},
      {"name + /index.html", "quorvi://localhost/guide/", kGuide, "text/html",
       fallback_line("guide")},
      {"svg typed by name", "quorvi://localhost/favicon.svg", kIcon, "image/svg+xml", ""},
      {"woff2 typed by content", "quorvi://localhost/assets/roboto-latin-400-normal.f6734f81.woff2",
       kWoff2, "application/font-woff", ""},
      {"woff typed by content", "quorvi://localhost/assets/roboto-all-400-normal.e41533d5.woff",
       kWoff, "application/font-woff", ""},
      {"invalid UTF-8 in html", "quorvi://localhost/broken.html",
       "<p>caf\xEF\xBF\xBD \xEF\xBF\xBD</p>", "text/html", ""},
      {"invalid UTF-8 in html reached by fallback", "quorvi://localhost/broken",
       "<p>caf\xEF\xBF\xBD \xEF\xBF\xBD</p>", "text/html", fallback_line("broken")},
      {"entry that does not decompress", "quorvi://localhost/corrupt.js", kDocument, "text/html",
       fallback_line("corrupt.js")},
      {"other origin", "https://example.com/logo.png", kDocument, "text/html", ""},
      {"control characters stay on one line", "quorvi://localhost/a%0Ab", kDocument, "text/html",
       "Asset `a\\x0Ab` not found; fallback to a\\x0Ab.html\n"},
  };
  const FixtureTable fixture = page_fixture();
  const AssetTable table = fixture.table();
  for (const Case& c : cases) {
    // A new stream for each case keeps the lines of one request apart from those of the next.
    std::ostringstream diagnostics;
    const PageResponse response = PageOrigin(table, diagnostics).serve(c.uri);
    EXPECT_EQ(response.status, 200) << c.what;
    EXPECT_EQ(response.body, c.body) << c.what;
    EXPECT_EQ(response.content_type, c.type) << c.what;
    // The vectors are compared as a whole, so the order of the headers counts too. The length is
    // that of the body as sent: broken.html has 15 bytes in the table but 17 after its two
    // repairs, where 1 and 3 bytes become 3 each.
    Headers expected{{"content-type", c.type},
                     {"content-length", std::to_string(c.body.size())},
                     {"Access-Control-Allow-Origin", "quorvi://localhost"}};
    // Documents only: a policy applies to the document that loads the rest.
    if (std::string_view(c.type) == "text/html") {
      // Has to stop the test on failure, because headers[3] is read next.
      ASSERT_EQ(response.headers.size(), 4u) << c.what;
      EXPECT_EQ(response.headers[3].first, "Content-Security-Policy") << c.what;
      // The policy holds a nonce that changes with each response, so its value is taken over from
      // the answer; here just its name and its place as the last header are checked.
      expected.push_back(response.headers[3]);
    }
    EXPECT_EQ(response.headers, expected) << c.what;
    EXPECT_EQ(diagnostics.str(), c.diagnostics) << c.what;
  }
}

// Gives an empty string when the response has no policy, which the test below expects for a
// script.
std::string policy_of(const PageResponse& response) {
  for (const auto& [name, value] : response.headers) {
    if (name == "Content-Security-Policy") return value;
  }
  return {};
}

TEST(PageOrigin, ServesEachDocumentWithAPolicyAndAStyleNonceOfItsOwn) {
  const std::string document =
      "<meta property=\"csp-nonce\" nonce=\"QUORVI_CSP_NONCE\"><link nonce=\"QUORVI_CSP_NONCE\">";
  FixtureTable fixture;
  // The script consists of nothing but the placeholder, to show that replacement is limited to
  // documents.
  fixture.file("/index.html", document).file("/app.js", "QUORVI_CSP_NONCE");
  const AssetTable table = fixture.table();
  std::ostringstream diagnostics;
  // The address in the third argument has to turn up in the img-src directive checked below.
  const PageOrigin origin(table, diagnostics, "http://127.0.0.1:7345");

  const PageResponse first = origin.serve("quorvi://localhost/");
  // No such file exists, so this is the same document again, reached by the fallback.
  const PageResponse second = origin.serve("quorvi://localhost/unknown/route");
  const std::string policy = policy_of(first);
  const std::size_t at = policy.find("'nonce-");
  ASSERT_NE(at, std::string::npos) << policy;
  // The nonce is taken to be 32 characters long. With any other length the body comparison below
  // would fail.
  const std::string nonce = policy.substr(at + 7, 32);
  EXPECT_EQ(first.body,
            "<meta property=\"csp-nonce\" nonce=\"" + nonce + "\"><link nonce=\"" + nonce + "\">");
  // The second header is content-length, and it must count the body after replacement. The
  // placeholder has 16 characters and the nonce 32, so the two replacements make this document 32
  // bytes longer.
  EXPECT_EQ(first.headers[1].second, std::to_string(first.body.size()));
  EXPECT_EQ(second.body.find("QUORVI_CSP_NONCE"), std::string::npos);
  EXPECT_EQ(second.body.find(nonce), std::string::npos) << "a nonce is never served twice";

  // Where a semicolon is part of the text it pins the end of the source list: "script-src 'self';"
  // no longer matches once another source follows 'self'.
  for (const char* directive :
       {"default-src 'none'", "script-src 'self';", "font-src 'self';",
        "img-src 'self' https: http://127.0.0.1:7345;", "connect-src 'self';", "object-src 'none'",
        "frame-src 'none'", "form-action 'none'", "base-uri 'none'"}) {
    EXPECT_NE(policy.find(directive), std::string::npos) << directive << " in " << policy;
  }
  // Rules out keywords such as 'unsafe-inline' and 'unsafe-eval' in all directives, those for
  // styles included.
  EXPECT_EQ(policy.find("unsafe"), std::string::npos) << policy;

  // Other files are served as built, without a policy of their own.
  const PageResponse script = origin.serve("quorvi://localhost/app.js");
  EXPECT_EQ(script.body, "QUORVI_CSP_NONCE");
  EXPECT_EQ(policy_of(script), "");
}

TEST(PageOrigin, ServesTheSameAnswerAgain) {
  const FixtureTable fixture = page_fixture();
  const AssetTable table = fixture.table();
  std::ostringstream diagnostics;
  const PageOrigin origin(table, diagnostics);
  // One PageOrigin answers all rounds, so a hit or a miss must not change what later requests get.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(origin.serve("quorvi://localhost/logo.png").body, kPng);
    EXPECT_EQ(origin.serve("quorvi://localhost/notes").body, kDocument);
  }
  // The miss is logged in each of the three rounds, not just the first time, and the hits on
  // logo.png add nothing.
  EXPECT_EQ(diagnostics.str(),
            fallback_line("notes") + fallback_line("notes") + fallback_line("notes"));
}

TEST(PageOrigin, AnswersNotFoundWhenEvenTheDocumentIsMissing) {
  FixtureTable empty;
  FixtureTable without_document;
  // /notes/page.html is neither /notes.html nor /notes/index.html, so the request for "notes"
  // below finds no candidate.
  without_document.file("/logo.png", kPng).file("/notes/page.html", "<p>x</p>");
  FixtureTable corrupt_document;
  corrupt_document.raw("/index.html", "not brotli");

  struct Case {
    const char* what;
    // A reference, so the fixtures above have to stay alive while the cases run.
    const FixtureTable& fixture;
    const char* uri;
    std::string diagnostics;
  };
  // A request for the root is logged under the name index.html, which makes the line end in
  // "fallback to index.html.html". A document that does not decompress is handled like one that is
  // absent.
  const Case cases[] = {
      {"empty table, root", empty, "quorvi://localhost/", fallback_line("index.html")},
      {"empty table, a file", empty, "quorvi://localhost/logo.png", fallback_line("logo.png")},
      {"no document, unknown name", without_document, "quorvi://localhost/notes",
       fallback_line("notes")},
      {"document does not decompress", corrupt_document, "quorvi://localhost",
       fallback_line("index.html")},
  };
  for (const Case& c : cases) {
    const AssetTable table = c.fixture.table();
    std::ostringstream diagnostics;
    const PageResponse response = PageOrigin(table, diagnostics).serve(c.uri);
    EXPECT_EQ(response.status, 404) << c.what;
    // The 404 carries no headers at all, not even the Access-Control-Allow-Origin that served
    // files have.
    EXPECT_TRUE(response.headers.empty()) << c.what;
    EXPECT_TRUE(response.body.empty()) << c.what;
    EXPECT_TRUE(response.content_type.empty()) << c.what;
    EXPECT_EQ(diagnostics.str(), c.diagnostics) << c.what;
  }

  // Files that are there are still served.
  const AssetTable table = without_document.table();
  std::ostringstream diagnostics;
  const PageResponse logo = PageOrigin(table, diagnostics).serve("quorvi://localhost/logo.png");
  EXPECT_EQ(logo.status, 200);
  EXPECT_EQ(logo.body, kPng);
}

}  // namespace
}  // namespace quorvi::assets
