// UTF-8 checks and lossy repair, shared by the URL parser, the relay and the
// page-origin handler.
#pragma once

#include <string>
#include <string_view>

#include "result/result.h"

namespace quorvi::text {

// Success when `bytes` is valid UTF-8; otherwise the decoder's description of
// the first fault, e.g. "invalid utf-8 sequence of 1 bytes from index 3" or
// "incomplete utf-8 byte sequence from index 5".
Result<void> check_utf8(std::string_view bytes);

// `bytes` as UTF-8 with every maximal invalid subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace quorvi::text
