/*
 * Keeps views of the compressed page files in a sorted map and decompresses one only when it is
 * looked up.
 */
#include "assets/asset_table.h"

#include <utility>

#include "assets/brotli_decompress.h"

namespace quorvi::assets {

AssetTable::AssetTable(const std::vector<AssetEntry>& entries) {
  // emplace leaves an existing key alone, so a later entry with the same key is dropped.
  for (const AssetEntry& entry : entries) entries_.emplace(entry.key, entry.data);
}

std::optional<std::string> AssetTable::lookup(std::string_view key) const {
  const auto found = entries_.find(key);
  if (found == entries_.end()) return std::nullopt;
  auto content = brotli_decompress(found->second);
  if (!content) return std::nullopt;
  return std::move(content).value();
}

std::vector<std::string_view> AssetTable::keys() const {
  std::vector<std::string_view> keys;
  keys.reserve(entries_.size());
  for (const auto& [key, data] : entries_) keys.push_back(key);
  return keys;
}

}  // namespace quorvi::assets
