/*
 * Masks and shortens text byte by byte, compared as unsigned so UTF-8 bytes pass; a cut result has
 * 203 bytes.
 */
#include "log_text.h"

namespace notesvc {

std::string printable(std::string_view text) {
  constexpr std::size_t kMaxLogged = 200;
  std::string out;
  for (const char c : text.substr(0, kMaxLogged)) {
    const auto b = static_cast<unsigned char>(c);
    out += (b < 0x20 || b == 0x7f) ? '?' : c;
  }
  if (text.size() > kMaxLogged) out += "...";
  return out;
}

}  // namespace notesvc
