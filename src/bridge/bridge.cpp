#include "bridge/bridge.h"

#include <string>
#include <utility>
#include <variant>

#include "bridge/call_record.h"
#include "bridge/reply_script.h"

namespace quorvi::bridge {
namespace {

constexpr std::string_view kPageLoadNotice = "__initialized";
constexpr std::string_view kPluginPrefix = "plugin:";

// The reply goes to whichever of the call's two callbacks matches the outcome.
// The closure owns a copy of the sink, so it outlives the bridge safely.
Resolver resolver_for(const CallRecord& record, const ScriptSink& sink) {
  return Resolver([sink, callback = record.callback, error = record.error](
                      bool fulfilled, const nlohmann::json& value) {
    sink(reply_script(fulfilled ? callback : error, value));
  });
}

// "plugin:a|b" names plugin "a"; every "plugin:" goes, then the name is cut
// before its first '|'.
std::string plugin_name(std::string_view cmd) {
  std::string name;
  name.reserve(cmd.size());
  for (std::size_t at = 0; at < cmd.size();) {
    if (cmd.substr(at).starts_with(kPluginPrefix)) {
      at += kPluginPrefix.size();
    } else {
      name += cmd[at++];
    }
  }
  if (const auto bar = name.find('|'); bar != std::string::npos) name.resize(bar);
  return name;
}

}  // namespace

Bridge::Bridge(CommandHandler commands, ServiceDispatch services, ScriptSink sink)
    : commands_(std::move(commands)), services_(std::move(services)), sink_(std::move(sink)) {}

void Bridge::receive(std::string_view text) {
  auto parsed = parse_call_record(text);
  if (const auto* failure = std::get_if<CallRecordError>(&parsed)) {
    // No callback is called: the identifiers of a broken record can't be trusted.
    sink_(console_error_script("JSON error: " + failure->message));
    return;
  }
  auto& record = std::get<CallRecord>(parsed);

  if (record.cmd == kPageLoadNotice) return;

  if (record.host_module) {
    const auto message = record.args.find("message");
    services_(*record.host_module, message != record.args.end() ? *message : nlohmann::json(),
              resolver_for(record, sink_));
    return;
  }

  if (record.cmd.starts_with(kPluginPrefix)) {
    resolver_for(record, sink_).reject("plugin " + plugin_name(record.cmd) + " not found");
    return;
  }

  commands_(record.cmd, record.args, resolver_for(record, sink_));
}

}  // namespace quorvi::bridge
