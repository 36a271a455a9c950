/*
 * Checks AssetTable against small tables built in memory: a test fills a FixtureTable, takes a
 * table from it and compares lookup() or keys() with what went in. A missing key and data that
 * does not decompress both give nullopt, while an empty file gives an empty string. The fixture
 * has to outlive its table, which views the fixture's storage.
 */
#include "assets/asset_table.h"

#include <gtest/gtest.h>

#include <string>

#include "brotli_fixture.h"

namespace quorvi::assets {
namespace {

using testing::brotli_compress;
using testing::FixtureTable;

TEST(AssetTable, ReturnsDecompressedBytesForExactKeyOnly) {
  // The explicit length 16 keeps the NUL bytes; read as a C string, the value would end after the
  // 8-byte signature.
  const std::string binary("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);
  FixtureTable fixture;
  fixture.file("/index.html", "<!DOCTYPE html><p>hi</p>")
      .file("/logo.png", binary)
      .file("/empty.txt", "");
  const AssetTable table = fixture.table();

  EXPECT_EQ(table.lookup("/index.html"), "<!DOCTYPE html><p>hi</p>");
  EXPECT_EQ(table.lookup("/logo.png"), binary);
  EXPECT_EQ(table.lookup("/empty.txt"), "");

  for (const char* near_miss : {"/INDEX.HTML", "index.html", "/index.html/", "/index", ""}) {
    EXPECT_EQ(table.lookup(near_miss), std::nullopt) << near_miss;
  }
}

TEST(AssetTable, GrowsOutputFarBeyondCompressedSize) {
  // Compresses to a few dozen bytes: the output buffer has to grow many times.
  std::string big;
  // 5 bytes times 100000 makes 500000 bytes of output.
  for (int i = 0; i < 100000; ++i) big += "note ";
  FixtureTable fixture;
  fixture.file("/big.txt", big);
  EXPECT_EQ(fixture.table().lookup("/big.txt"), big);
}

TEST(AssetTable, DataThatDoesNotDecompressCountsAsMissing) {
  const std::string good = brotli_compress("body { margin: 0 }");
  struct Case {
    const char* what;
    std::string data;
  };
  // The last two cases start with a complete stream, so input left over after its end must fail
  // the lookup too.
  const Case cases[] = {
      {"empty", ""},
      {"not brotli", "plain text, never compressed"},
      {"truncated", good.substr(0, good.size() / 2)},
      {"trailing bytes", good + "junk"},
      {"two streams", good + good},
  };
  for (const Case& c : cases) {
    FixtureTable fixture;
    fixture.raw("/style.css", c.data);
    EXPECT_EQ(fixture.table().lookup("/style.css"), std::nullopt) << c.what;
  }
}

TEST(AssetTable, ListsKeysSortedAndKeepsTheFirstOfADuplicate) {
  FixtureTable fixture;
  // The keys go in unsorted, so insertion order cannot pass for sorted order.
  fixture.file("/z.js", "z").file("/a.css", "a").file("/m/index.html", "m").file("/z.js", "second");
  const AssetTable table = fixture.table();
  EXPECT_EQ(table.keys(), (std::vector<std::string_view>{"/a.css", "/m/index.html", "/z.js"}));
  EXPECT_EQ(table.lookup("/z.js"), "z");
}

}  // namespace
}  // namespace quorvi::assets
