/*
 * Serves the files of the embedded table through PageOrigin and compares the answers with the
 * table's own bytes. The nonce of a document is not known beforehand, so with_served_nonce() reads
 * it from the policy header of the response and puts it into the expected body. The diagnostics
 * must stay empty, as a line there would mean that a file was not found under its own key.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "assets/asset_table.h"
#include "assets/content_security_policy.h"
#include "assets/page_origin.h"

namespace quorvi::assets {
namespace {

// A document is served with its nonce placeholders replaced by the nonce of
// its policy; every other file as built.
std::string with_served_nonce(std::string built, const PageResponse& response) {
  for (const auto& [name, value] : response.headers) {
    if (name != "Content-Security-Policy") continue;
    const std::size_t at = value.find("'nonce-");
    if (at == std::string::npos) break;
    // The 7 characters of "'nonce-" are skipped and the closing quote ends the value. With
    // "'nonce-ab12'" at 0 the value starts at 7, the quote is at 11, and the length is 11 - 0 - 7
    // = 4.
    const std::string nonce = value.substr(at + 7, value.find('\'', at + 7) - at - 7);
    // The search goes on behind the inserted nonce, so replaced text is not scanned again.
    for (std::size_t p = built.find(kNoncePlaceholder); p != std::string::npos;
         p = built.find(kNoncePlaceholder, p + nonce.size())) {
      built.replace(p, kNoncePlaceholder.size(), nonce);
    }
  }
  return built;
}

// The table built from the real page.
TEST(EmbeddedAssets, EveryEntryDecompressesAndIsServedWithItsType) {
  const AssetTable& table = embedded_assets();
  // With an empty table the loop below would pass without checking anything.
  ASSERT_GT(table.size(), 0u);

  // Fonts must be typed by their content; the rest by name or content.
  const std::map<std::string, std::string> type_by_ending = {
      {"html", "text/html"},
      {"js", "text/javascript"},
      {"css", "text/css"},
      {"png", "image/png"},
      {"svg", "image/svg+xml"},
      {"woff", "application/font-woff"},
      {"woff2", "application/font-woff"},
  };
  std::ostringstream diagnostics;
  const PageOrigin origin(table, diagnostics);
  for (const std::string_view key : table.keys()) {
    EXPECT_TRUE(key.starts_with('/')) << key;
    const auto content = table.lookup(key);
    ASSERT_TRUE(content.has_value()) << key;

    const PageResponse response = origin.serve(std::string(kPageOrigin) + std::string(key));
    EXPECT_EQ(response.status, 200) << key;
    EXPECT_EQ(response.body, with_served_nonce(*content, response)) << key;
    // For a key without a dot, npos + 1 wraps to 0 and the whole key becomes the ending, which the
    // map does not hold. A new kind of page file fails the same way until it is added to the map.
    const std::string ending(key.substr(key.rfind('.') + 1));
    const auto expected = type_by_ending.find(ending);
    ASSERT_NE(expected, type_by_ending.end()) << "unexpected kind of page file: " << key;
    EXPECT_EQ(response.content_type, expected->second) << key;
  }
  EXPECT_EQ(diagnostics.str(), "");
}

TEST(EmbeddedAssets, RootServesThePageDocument) {
  const AssetTable& table = embedded_assets();
  std::ostringstream diagnostics;
  const PageResponse page = PageOrigin(table, diagnostics).serve("quorvi://localhost/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.content_type, "text/html");
  EXPECT_EQ(page.body, with_served_nonce(*table.lookup("/index.html"), page));
  // Needed besides the comparison above: if the policy had no nonce, the expected body would keep
  // its placeholders and equal a body in which nothing was replaced.
  EXPECT_EQ(page.body.find(kNoncePlaceholder), std::string::npos);
  EXPECT_NE(page.body.find("<script"), std::string::npos);
  EXPECT_EQ(diagnostics.str(), "");
}

}  // namespace
}  // namespace quorvi::assets
