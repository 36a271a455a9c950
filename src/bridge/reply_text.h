#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace quorvi::bridge {

// `value` as JSON text that is also safe script source: U+2028 and U+2029
// (line terminators in older engines) and '<', '>', '&' (so the text can never
// close a <script> element or start a comment) are written as \u escapes.
// Invalid UTF-8 in strings becomes U+FFFD instead of failing the reply.
std::string script_literal(const nlohmann::json& value);

// The answer to one call, as the page's receiving function (page_script.h)
// reads it: the JSON array [id, value]. The page calls its callback
// window["_<id>"] with `value`, or warns that the callback is gone.
std::string reply_text(std::uint32_t callback_id, const nlohmann::json& value);

// Writes `message` to the page's console as an error.
std::string console_error_script(std::string_view message);

}  // namespace quorvi::bridge
