#pragma once

#include <string>
#include <string_view>

namespace quorvi::assets {

// The bytes as UTF-8 text: every ill-formed sequence (each maximal subpart,
// the usual lossy-decoding rule) becomes U+FFFD; valid text is unchanged.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace quorvi::assets
