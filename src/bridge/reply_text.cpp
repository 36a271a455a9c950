#include "bridge/reply_text.h"

#include "bridge/page_script.h"

namespace quorvi::bridge {

std::string script_literal(const nlohmann::json& value) {
  const std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size() + 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Each of these can only occur inside a JSON string, where the escape
    // means the same character.
    switch (c) {
      case '<':
        out += "\\u003c";
        continue;
      case '>':
        out += "\\u003e";
        continue;
      case '&':
        out += "\\u0026";
        continue;
      default:
        break;
    }
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9 in UTF-8.
    if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
        (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    out += c;
  }
  return out;
}

std::string reply_text(std::uint32_t callback_id, const nlohmann::json& value) {
  return "[" + std::to_string(callback_id) + "," + script_literal(value) + "]";
}

std::string console_error_script(std::string_view message) {
  return "console.error(" + script_literal(std::string(message)) + ");";
}

}  // namespace quorvi::bridge
