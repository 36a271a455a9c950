#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvi::assets {

// One page file as the build embedded it: its path from the page root
// ("/index.html") and its Brotli-compressed bytes. Both are views; the
// storage (static arrays in the generated table) outlives the table.
struct AssetEntry {
  std::string_view key;
  std::span<const unsigned char> data;
};

// The read-only table of page files. Lookups are exact and case-sensitive
// and decompress on every call; nothing is cached.
class AssetTable {
 public:
  AssetTable() = default;
  // On a repeated key the first entry wins.
  explicit AssetTable(const std::vector<AssetEntry>& entries);

  // The file's bytes, or nothing when the key is absent or its data does
  // not decompress.
  std::optional<std::string> lookup(std::string_view key) const;

  // All keys, sorted.
  std::vector<std::string_view> keys() const;
  std::size_t size() const { return entries_.size(); }

 private:
  std::map<std::string_view, std::span<const unsigned char>, std::less<>> entries_;
};

// The table compiled into the executable from the built page (library
// quorvi_asset_data, generated at build time).
const AssetTable& embedded_assets();

}  // namespace quorvi::assets
