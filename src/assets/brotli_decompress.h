#pragma once

#include <optional>
#include <span>
#include <string>

namespace quorvi::assets {

// Decompresses one complete Brotli stream. Nothing when the data is not a
// single, complete stream (truncated, corrupt, or followed by extra bytes).
std::optional<std::string> brotli_decompress(std::span<const unsigned char> compressed);

}  // namespace quorvi::assets
