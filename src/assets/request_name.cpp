#include "assets/request_name.h"

#include "text/percent.h"
#include "text/utf8.h"

namespace quorvi::assets {

namespace {

// Length of the UTF-8 sequence that `lead` starts (the text is valid).
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  return 2;
}

}  // namespace

std::string requested_name(std::string_view uri, std::string_view origin) {
  uri = uri.substr(0, uri.find_first_of("?#"));
  std::string_view path = uri.starts_with(origin) ? uri.substr(origin.size()) : std::string_view{};
  if (path.ends_with('/')) path.remove_suffix(1);

  const std::string decoded = text::utf8_lossy(text::percent_decode(path));
  if (decoded.empty()) return "index.html";
  // Drop the first character (normally the "/"), never half of one.
  return decoded.substr(sequence_length(static_cast<unsigned char>(decoded.front())));
}

}  // namespace quorvi::assets
