#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "bridge/resolver.h"

namespace quorvi::bridge {

// The host half of the page call channel. Each posted record is parsed,
// routed to the page-load notice, a built-in service group, the (empty)
// extension commands or the application's command handler, and answered
// through the reply sink that came with it. Holds nothing between calls.
class Bridge {
 public:
  // `console` takes the scripts that report refused records in the page's
  // console.
  Bridge(CommandHandler commands, ServiceDispatch services, ScriptSink console);

  // Handles one record exactly as the page posted it; its answer, if any,
  // goes to `reply` as reply_text() (at most once). Called on the main
  // loop; the resolvers it hands out may be settled from any thread. Never
  // throws: should a handler throw, the call is rejected with
  // "internal error: ..." (unless it was answered already) and the bridge
  // goes on with the next record.
  void receive(std::string_view text, ReplySink reply) noexcept;

 private:
  void route(std::string_view text, const ReplySink& reply,
             const std::shared_ptr<std::atomic<bool>>& answered,
             std::optional<std::uint32_t>& error_callback);

  CommandHandler commands_;
  ServiceDispatch services_;
  ScriptSink console_;
};

}  // namespace quorvi::bridge
