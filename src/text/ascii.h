// ASCII case folding. Protocol names (schemes, header names, hosts, content
// codings) ignore case in ASCII alone, whatever the locale says.
#pragma once

#include <string>
#include <string_view>

namespace quorvi::text {

constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_lower(std::string_view text);

bool equals_ignoring_case(std::string_view a, std::string_view b);

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix);

}  // namespace quorvi::text
