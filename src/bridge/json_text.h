#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "result/result.h"

namespace quorvi::bridge {

// Deepest nesting of arrays and objects accepted in JSON from outside (call
// records, response bodies). Copying and writing JSON recurse once per level,
// so a bound here is what keeps a hostile text from overflowing the stack.
inline constexpr std::size_t kMaxJsonNesting = 128;

// Parses JSON text from outside. Never throws for any text: a syntax error,
// a number beyond the double range, nesting deeper than `max_nesting` or a
// NUL byte after the value is an error with the parser-style message ("parse
// error at ...", without the library's "[json.exception...]" prefix).
Result<nlohmann::json> parse_json_text(std::string_view text,
                                       std::size_t max_nesting = kMaxJsonNesting);

// `what` of a JSON library exception without its "[json.exception.x.n] " id.
std::string without_exception_id(std::string_view what);

}  // namespace quorvi::bridge
