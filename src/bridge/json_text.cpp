#include "bridge/json_text.h"

namespace quorvi::bridge {
namespace {

// An error naming where the nesting first goes deeper than `limit`, as the
// parser would name the place. Brackets inside strings do not count. For
// every text the parser accepts this sees exactly the parser's tokens, so an
// accepted value is never deeper than `limit`.
Result<void> check_nesting(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  std::size_t line = 1;
  std::size_t line_start = 0;
  bool in_string = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (in_string) {
      if (c == '\\') {
        ++at;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '\n':
        ++line;
        line_start = at + 1;
        break;
      case '[':
      case '{':
        if (++depth > limit) {
          return Error{"parse error at line " + std::to_string(line) + ", column " +
                       std::to_string(at - line_start + 1) + ": nesting deeper than " +
                       std::to_string(limit) + " levels"};
        }
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return {};
}

}  // namespace

std::string without_exception_id(std::string_view what) {
  if (what.starts_with("[json.exception.")) {
    if (const auto end = what.find("] "); end != std::string_view::npos) {
      what.remove_prefix(end + 2);
    }
  }
  return std::string(what);
}

Result<nlohmann::json> parse_json_text(std::string_view text, std::size_t max_nesting) {
  if (auto nesting = check_nesting(text, max_nesting); !nesting) return std::move(nesting).error();
  nlohmann::json parsed;
  try {
    parsed = nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    // parse_error, or out_of_range for a number beyond the double range.
    return Error{without_exception_id(e.what())};
  }
  // The parser takes a NUL byte between tokens for the end of the input, so
  // "{...}\0junk" would pass; JSON text never holds a raw NUL (inside a
  // string the parser already refuses one).
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    return Error{"parse error at byte " + std::to_string(nul + 1) +
                 ": unexpected NUL byte after the JSON value"};
  }
  return parsed;
}

}  // namespace quorvi::bridge
