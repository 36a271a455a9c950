// Percent-encoding, percent-decoding and UTF-8 clean-up for the URL parser.
#include <string>
#include <string_view>

#include "relay/url.h"
#include "relay/url_parts.h"
#include "text/utf8.h"

namespace quorvi::relay {
namespace url_parts {
namespace {

bool in_query_set(unsigned char b) {
  return b < 0x20 || b > 0x7E || b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
}

// The sets grow from query to path, userinfo, component and form, so a byte added to one is also
// encoded by those built on it.
bool in_path_set(unsigned char b) {
  return in_query_set(b) || b == '?' || b == '^' || b == '`' || b == '{' || b == '}';
}

bool in_userinfo_set(unsigned char b) {
  return in_path_set(b) || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' ||
         (b >= '[' && b <= '^') || b == '|';
}

// The range '$' to '&' takes in '%', so from this set on an existing "%20" becomes "%2520"; the
// smaller sets leave it alone.
bool in_component_set(unsigned char b) {
  return in_userinfo_set(b) || (b >= '$' && b <= '&') || b == '+' || b == ',';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool in_encode_set(unsigned char b, EncodeSet set) {
  switch (set) {
    case EncodeSet::c0_control:
      return b < 0x20 || b > 0x7E;
    case EncodeSet::fragment:
      // Written out rather than built on the query set, because '#' stays literal here while the
      // backtick is encoded.
      return b < 0x20 || b > 0x7E || b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
    case EncodeSet::query:
      return in_query_set(b);
    case EncodeSet::special_query:
      return in_query_set(b) || b == '\'';
    case EncodeSet::path:
      return in_path_set(b);
    case EncodeSet::userinfo:
      return in_userinfo_set(b);
    case EncodeSet::component:
      return in_component_set(b);
    case EncodeSet::form:
      return in_component_set(b) || b == '!' || (b >= '\'' && b <= ')') || b == '~';
  }
  return true;
}

void append_encoded(std::string& out, unsigned char byte, EncodeSet set) {
  if (!in_encode_set(byte, set)) {
    out.push_back(static_cast<char>(byte));
    return;
  }
  // The high four bits give the first digit and the low four the second: 0xE9 becomes "%E9".
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[byte >> 4]);
  out.push_back(kHex[byte & 0x0F]);
}

std::string percent_encode(std::string_view text, EncodeSet set) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) append_encoded(out, static_cast<unsigned char>(c), set);
  return out;
}

// Decodes in a single pass, so "%2541" yields "%41" and not "A". The result is raw bytes and need
// not be valid UTF-8; '+' is left as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The length test comes first so that both digits exist before they are read. A '%' without
    // two hex digits after it, as in "%4" or "%zz", is copied unchanged. "%4a" gives 4 * 16 + 10 =
    // 74, the letter 'J'.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace url_parts

std::string form_urlencode(std::string_view text) {
  const std::string clean = text::utf8_lossy(text);
  std::string out;
  out.reserve(clean.size());
  for (char c : clean) {
    // Handled before the set, which would turn a space into "%20". A literal '+' is in the form
    // set and becomes "%2B", so the two stay distinct.
    if (c == ' ') {
      out.push_back('+');
    } else {
      url_parts::append_encoded(out, static_cast<unsigned char>(c), url_parts::EncodeSet::form);
    }
  }
  return out;
}

}  // namespace quorvi::relay
