#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quorvi::bridge::testing {

// A reply script taken apart: which callback it calls and with what value.
struct DecodedReply {
  std::uint32_t callback = 0;
  nlohmann::json value;
};

// Plain string surgery rather than std::regex, which recurses per character
// and would overflow the stack on megabyte replies.
inline std::optional<DecodedReply> decode_reply(std::string_view script) {
  constexpr std::string_view head = R"((function(){var f=window["_)";
  constexpr std::string_view call = R"("];if(typeof f==="function"){f()";
  constexpr std::string_view otherwise = R"();}else{console.warn()";
  constexpr std::string_view tail = ");}})();";
  if (!script.starts_with(head) || !script.ends_with(tail)) return std::nullopt;
  script.remove_prefix(head.size());
  script.remove_suffix(tail.size());

  const auto id_end = script.find(call);
  const auto value_end = script.rfind(otherwise);
  if (id_end == std::string_view::npos || value_end == std::string_view::npos ||
      value_end < id_end + call.size()) {
    return std::nullopt;
  }
  const std::string id(script.substr(0, id_end));
  if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;

  // The warning must name the identifier the script looks up.
  const auto warning =
      nlohmann::json::parse(script.substr(value_end + otherwise.size())).get<std::string>();
  if (warning != "callback id " + id + " not found in window; reply dropped") return std::nullopt;

  const auto value = script.substr(id_end + call.size(), value_end - id_end - call.size());
  return DecodedReply{static_cast<std::uint32_t>(std::stoull(id)), nlohmann::json::parse(value)};
}

// The message of a console.error(...) script, if that is what `script` is.
inline std::optional<std::string> decode_console_error(std::string_view script) {
  constexpr std::string_view head = "console.error(";
  constexpr std::string_view tail = ");";
  if (!script.starts_with(head) || !script.ends_with(tail)) return std::nullopt;
  script.remove_prefix(head.size());
  script.remove_suffix(tail.size());
  return nlohmann::json::parse(script).get<std::string>();
}

}  // namespace quorvi::bridge::testing
