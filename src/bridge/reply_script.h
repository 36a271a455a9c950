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

// Calls the page's callback window["_<id>"] with `value` through the reply
// function the posting script defines (page_script.h). If the callback is
// gone (the page was reloaded meanwhile) it leaves a console warning instead.
std::string reply_script(std::uint32_t callback_id, const nlohmann::json& value);

// Writes `message` to the page's console as an error.
std::string console_error_script(std::string_view message);

}  // namespace quorvi::bridge
