#pragma once

#include <span>
#include <string>

#include "result/result.h"

namespace quorvi::assets {

// Decompresses one complete Brotli stream. An error when the data is not a
// single, complete stream (truncated, corrupt, or followed by extra bytes).
Result<std::string> brotli_decompress(std::span<const unsigned char> compressed);

}  // namespace quorvi::assets
