// Percent-encoding for the URL parser and the form serialiser.
#include <string>
#include <string_view>

#include "text/utf8.h"
#include "url/parts.h"
#include "url/url.h"

namespace quorvi::url {
namespace parts {
namespace {

// "%" is missing here and in the path and userinfo sets built on this one, so text that already
// holds escapes keeps them: "%41" does not turn into "%2541". The component and form sets do
// encode it.
bool in_query_set(unsigned char b) {
  return b < 0x20 || b > 0x7E || b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
}

bool in_path_set(unsigned char b) {
  return in_query_set(b) || b == '?' || b == '^' || b == '`' || b == '{' || b == '}';
}

bool in_userinfo_set(unsigned char b) {
  return in_path_set(b) || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' ||
         (b >= '[' && b <= '^') || b == '|';
}

bool in_component_set(unsigned char b) {
  return in_userinfo_set(b) || (b >= '$' && b <= '&') || b == '+' || b == ',';
}

}  // namespace

bool in_encode_set(unsigned char b, EncodeSet set) {
  switch (set) {
    case EncodeSet::c0_control:
      return b < 0x20 || b > 0x7E;
    case EncodeSet::fragment:
      // Has "`" but lacks "#", while the query set is the other way round, so neither contains the
      // other.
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
      // What stays unencoded is letters, digits, "*", "-", "." and "_".
      return in_component_set(b) || b == '!' || (b >= '\'' && b <= ')') || b == '~';
  }
  return true;
}

// Works on single bytes, so a multi-byte character gets one escape per byte: U+00E9 in UTF-8 gives
// "%C3%A9".
void append_encoded(std::string& out, unsigned char byte, EncodeSet set) {
  if (!in_encode_set(byte, set)) {
    out.push_back(static_cast<char>(byte));
    return;
  }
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

}  // namespace parts

// A space becomes "+", and a real "+" is in the form set, so the two stay apart: "a b+c" gives
// "a+b%2Bc". The repair comes first so that the escapes spell valid UTF-8.
std::string form_urlencode(std::string_view text) {
  const std::string clean = text::utf8_lossy(text);
  std::string out;
  out.reserve(clean.size());
  for (char c : clean) {
    if (c == ' ') {
      out.push_back('+');
    } else {
      parts::append_encoded(out, static_cast<unsigned char>(c), parts::EncodeSet::form);
    }
  }
  return out;
}

}  // namespace quorvi::url
