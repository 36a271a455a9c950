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
// and would overflow the stack on megabyte replies. A reply is
// window.__quorviReply(window["_<id>"],<id>,<value>); and must name the same
// id twice: once for the callback, once for the warning when it is gone.
inline std::optional<DecodedReply> decode_reply(std::string_view script) {
  constexpr std::string_view head = R"(window.__quorviReply(window["_)";
  constexpr std::string_view after_name = R"("],)";
  constexpr std::string_view tail = ");";
  if (!script.starts_with(head) || !script.ends_with(tail)) return std::nullopt;
  script.remove_prefix(head.size());
  script.remove_suffix(tail.size());

  const auto name_end = script.find(after_name);
  if (name_end == std::string_view::npos) return std::nullopt;
  const std::string id(script.substr(0, name_end));
  if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  script.remove_prefix(name_end + after_name.size());

  const std::string id_argument = id + ",";
  if (!script.starts_with(id_argument)) return std::nullopt;
  script.remove_prefix(id_argument.size());
  return DecodedReply{static_cast<std::uint32_t>(std::stoull(id)), nlohmann::json::parse(script)};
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
