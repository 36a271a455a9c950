#include "bridge/log_command.h"

#include <array>
#include <charconv>
#include <optional>
#include <string>
#include <utility>

#include "result/result.h"

namespace quorvi::bridge {
namespace {

using nlohmann::json;

// A float in its shortest round-trip form (fixed or exponent, whichever is
// shorter), marked with ".0" when that form would read as an integer:
// 1.5 -> "1.5", 1e2 -> "100.0", 1e21 -> "1e+21". Literals beyond the double
// range never get here: the record parser refuses them.
std::string floating_point_text(double value) {
  std::array<char, 64> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  std::string text(buffer.data(), result.ptr);
  if (text.find_first_of(".eni") == std::string::npos) text += ".0";
  return text;
}

// How a value that is not a string was found, for the argument error.
std::string found_text(const json& value) {
  switch (value.type()) {
    case json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case json::value_t::number_float:
      return "floating point `" + floating_point_text(value.get<double>()) + "`";
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return value.type_name();
  }
}

Result<std::string> fetch_msg(const json& args) {
  const auto msg = args.find("msg");  // end() for anything but an object
  if (msg == args.end()) return Error{"command log missing required key msg"};
  if (msg->is_string()) return msg->get<std::string>();
  if (msg->is_null()) return Error{"invalid type: null, expected a string"};
  return Error{"invalid type: " + found_text(*msg) + ", expected a string"};
}

}  // namespace

CommandHandler make_log_command_handler(LineWriter out) {
  return [out](std::string_view command, const json& args, Resolver resolver) {
    if (command != "log") {
      resolver.reject("command " + std::string(command) + " not found");
      return;
    }
    const auto msg = fetch_msg(args);
    if (!msg) {
      resolver.fail("invalid args `msg` for command `log`: " + msg.error().text);
      return;
    }
    // The answer goes first: the page runs it while the line is written, and
    // the line is still out before the next record is read, so lines keep
    // call order. A lost line (closed or broken standard output) is not the
    // page's problem: the call is answered all the same.
    resolver.respond(nullptr);
    out.write_line("debug msg is : " + *msg);
  };
}

}  // namespace quorvi::bridge
