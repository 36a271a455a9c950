// Percent-decoding, shared by the URL parser, the page-origin handler and
// the dropped-file list.
#pragma once

#include <string>
#include <string_view>

#include "result/result.h"

namespace quorvi::text {

// Replaces each "%XX" (two hex digits) by its byte; any other "%" stays.
std::string percent_decode(std::string_view text);

// The same for text where every "%" must start an escape (a file URI's
// path): a "%" without two hex digits after it is an error.
Result<std::string> percent_decode_strict(std::string_view text);

}  // namespace quorvi::text
