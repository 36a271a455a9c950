/*
 * Builds asset tables for tests from plain strings. Content given to file() is compressed and
 * handed to raw(), which stores it with its key, and table() makes entries that point into that
 * storage. A table must not be used after its fixture is gone.
 */
#pragma once

#include <brotli/encode.h>

#include <cstdint>
#include <list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assets/asset_table.h"

namespace quorvi::assets::testing {

inline std::string brotli_compress(std::string_view bytes) {
  // Goes in as the capacity of `out` and comes back as the number of bytes written, hence the
  // resize below.
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  std::string out(size, '\0');
  const bool ok =
      BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                            bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                            &size, reinterpret_cast<std::uint8_t*>(out.data())) == BROTLI_TRUE;
  out.resize(ok ? size : 0);
  return out;
}

inline std::span<const unsigned char> as_bytes(const std::string& text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// An asset table that owns its keys and data (the table itself only views
// them). Files are compressed here; raw() stores bytes as they are.
class FixtureTable {
 public:
  FixtureTable& file(std::string key, std::string_view content) {
    return raw(std::move(key), brotli_compress(content));
  }
  FixtureTable& raw(std::string key, std::string data) {
    storage_.emplace_back(std::move(key), std::move(data));
    return *this;
  }
  AssetTable table() const {
    std::vector<AssetEntry> entries;
    for (const auto& [key, data] : storage_) entries.push_back({key, as_bytes(data)});
    return AssetTable(entries);
  }

 private:
  // A list does not move its elements when it grows, so a table taken earlier stays valid after
  // more files are added. In a vector, short strings would move together with their inline
  // characters.
  std::list<std::pair<std::string, std::string>> storage_;  // stable addresses
};

}  // namespace quorvi::assets::testing
