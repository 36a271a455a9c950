#include "bridge/bridge.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "bridge/call_record.h"
#include "bridge/reply_text.h"

namespace quorvi::bridge {
namespace {

constexpr std::string_view kPageLoadNotice = "__initialized";
constexpr std::string_view kPluginPrefix = "plugin:";

// The reply goes to whichever of the call's two callbacks matches the outcome.
// The closure owns a copy of the reply sink, so it outlives the bridge safely.
// `answered` is shared with receive(), whose last-resort rejection must not
// follow an answer that already went out.
Resolver resolver_for(const CallRecord& record, const ReplySink& reply,
                      const std::shared_ptr<std::atomic<bool>>& answered) {
  return Resolver([reply, answered, callback = record.callback, error = record.error](
                      bool fulfilled, const nlohmann::json& value) {
    if (answered->exchange(true)) return;
    reply(reply_text(fulfilled ? callback : error, value));
  });
}

// A handler threw: the call is rejected, unless it was answered already.
// Before the record was read there is no call to answer.
void reject_unexpectedly(const ReplySink& reply, std::atomic<bool>& answered,
                         std::optional<std::uint32_t> error_callback,
                         std::string_view what) noexcept {
  if (!error_callback || answered.exchange(true)) return;
  try {
    reply(reply_text(*error_callback, "internal error: " + std::string(what)));
  } catch (...) {
    // Out of memory even for that: the call stays unanswered, the host goes on.
  }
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

Bridge::Bridge(CommandHandler commands, ServiceDispatch services, ScriptSink console)
    : commands_(std::move(commands)),
      services_(std::move(services)),
      console_(std::move(console)) {}

void Bridge::receive(std::string_view text, ReplySink reply) noexcept {
  auto answered = std::make_shared<std::atomic<bool>>(false);
  std::optional<std::uint32_t> error_callback;
  try {
    route(text, reply, answered, error_callback);
  } catch (const std::exception& error) {
    reject_unexpectedly(reply, *answered, error_callback, error.what());
  } catch (...) {
    reject_unexpectedly(reply, *answered, error_callback, "unknown fault");
  }
}

void Bridge::route(std::string_view text, const ReplySink& reply,
                   const std::shared_ptr<std::atomic<bool>>& answered,
                   std::optional<std::uint32_t>& error_callback) {
  auto parsed = parse_call_record(text);
  if (!parsed) {
    // No callback is called: the identifiers of a broken record can't be trusted.
    console_(console_error_script("JSON error: " + parsed.error().text));
    return;
  }
  auto& record = *parsed;

  if (record.cmd == kPageLoadNotice) return;
  error_callback = record.error;

  if (record.host_module) {
    const auto message = record.args.find("message");
    services_(*record.host_module, message != record.args.end() ? *message : nlohmann::json(),
              resolver_for(record, reply, answered));
    return;
  }

  if (record.cmd.starts_with(kPluginPrefix)) {
    resolver_for(record, reply, answered)
        .reject("plugin " + plugin_name(record.cmd) + " not found");
    return;
  }

  commands_(record.cmd, record.args, resolver_for(record, reply, answered));
}

}  // namespace quorvi::bridge
