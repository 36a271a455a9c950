#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quorvi::bridge::testing {

// A reply text taken apart: which callback it calls and with what value.
struct DecodedReply {
  std::uint32_t callback = 0;
  nlohmann::json value;
};

// A reply is the JSON array [<id>,<value>], the id an unsigned 32-bit integer.
inline std::optional<DecodedReply> decode_reply(std::string_view text) {
  const auto reply = nlohmann::json::parse(text, nullptr, false);
  if (!reply.is_array() || reply.size() != 2 || !reply[0].is_number_unsigned() ||
      reply[0].get<std::uint64_t>() > 0xFFFFFFFFU) {
    return std::nullopt;
  }
  return DecodedReply{reply[0].get<std::uint32_t>(), reply[1]};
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
