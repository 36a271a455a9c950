/*
 * Turns one posted text into a CallRecord, or into an error that tells bad JSON from a wrong
 * shape. The text is parsed first, then the bookkeeping members are checked one after another, and
 * the first fault ends the work. What remains of the parsed object once those members are erased
 * becomes the call's arguments.
 */
#include "bridge/call_record.h"

#include <limits>
#include <utility>

#include "bridge/json_text.h"

namespace quorvi::bridge {
namespace {

using nlohmann::json;

constexpr std::string_view kCmd = "cmd";
constexpr std::string_view kCallback = "callback";
constexpr std::string_view kError = "error";
constexpr std::string_view kHostModule = "__hostModule";

CallRecordError shape_error(std::string text) { return {{std::move(text)}, false}; }

// Callback identifiers are unsigned 32-bit integers; 5.0 or "5" is not one.
std::optional<std::uint32_t> as_identifier(const json& value) {
  // The parser stores -1 as a signed integer and 5.0 as a float, so both stop here.
  if (!value.is_number_unsigned()) return std::nullopt;
  const auto number = value.get<std::uint64_t>();
  // Checked before the cast, which would wrap 4294967296 to 0 and name another callback.
  if (number > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(number);
}

}  // namespace

ParsedCallRecord parse_call_record(std::string_view text) {
  auto text_parsed = parse_json_text(text);
  if (!text_parsed) return CallRecordError{std::move(text_parsed).error(), true};
  json parsed = std::move(text_parsed).value();

  if (!parsed.is_object()) {
    return shape_error(std::string("invalid type: ") + parsed.type_name() +
                       ", expected a call record object");
  }

  CallRecord record;
  const auto cmd = parsed.find(kCmd);
  if (cmd == parsed.end()) return shape_error("missing field `cmd`");
  if (!cmd->is_string()) return shape_error("invalid type for `cmd`: expected a string");
  record.cmd = cmd->get<std::string>();

  // With both identifiers missing, the error names `callback`, as it is checked first.
  for (const auto& [name, target] :
       {std::pair{kCallback, &record.callback}, std::pair{kError, &record.error}}) {
    const auto member = parsed.find(name);
    if (member == parsed.end()) return shape_error("missing field `" + std::string(name) + "`");
    const auto identifier = as_identifier(*member);
    if (!identifier) {
      return shape_error("invalid value for `" + std::string(name) +
                         "`: expected an unsigned 32-bit integer");
    }
    *target = *identifier;
  }

  // Optional, but a member that is present must be a string, so null is refused too.
  if (const auto module = parsed.find(kHostModule); module != parsed.end()) {
    if (!module->is_string()) {
      return shape_error("invalid type for `__hostModule`: expected a string");
    }
    record.host_module = module->get<std::string>();
  }

  // Erasing comes last because `cmd` still points into `parsed`.
  // {"cmd":"log","callback":1,"error":2,"msg":"hi"} leaves {"msg":"hi"} as args; erasing an absent
  // key does nothing.
  parsed.erase(std::string(kCmd));
  parsed.erase(std::string(kCallback));
  parsed.erase(std::string(kError));
  parsed.erase(std::string(kHostModule));
  record.args = std::move(parsed);
  return record;
}

}  // namespace quorvi::bridge
