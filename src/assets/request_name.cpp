#include "assets/request_name.h"

#include "text/utf8.h"

namespace quorvi::assets {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the UTF-8 sequence that `lead` starts (the text is valid).
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  return 2;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(text[i]);
    }
  }
  return bytes;
}

std::string requested_name(std::string_view uri, std::string_view origin) {
  uri = uri.substr(0, uri.find_first_of("?#"));
  std::string_view path = uri.starts_with(origin) ? uri.substr(origin.size()) : std::string_view{};
  if (path.ends_with('/')) path.remove_suffix(1);

  const std::string decoded = text::utf8_lossy(percent_decode(path));
  if (decoded.empty()) return "index.html";
  // Drop the first character (normally the "/"), never half of one.
  return decoded.substr(sequence_length(static_cast<unsigned char>(decoded.front())));
}

}  // namespace quorvi::assets
