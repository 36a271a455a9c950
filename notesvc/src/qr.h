#pragma once

#include <string>
#include <string_view>

namespace notesvc {

// An SVG image of a QR code (error correction M, 4-module quiet zone) that
// holds the given text.
std::string qr_code_svg(std::string_view text);

}  // namespace notesvc
