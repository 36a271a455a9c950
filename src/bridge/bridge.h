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
// through a reply script handed to the sink. Holds nothing between calls.
class Bridge {
 public:
  Bridge(CommandHandler commands, ServiceDispatch services, ScriptSink sink);

  // Handles one record exactly as the page posted it. Called on the main
  // loop; the resolvers it hands out may be settled from any thread. Never
  // throws: should a handler throw, the call is rejected with
  // "internal error: ..." (unless it was answered already) and the bridge
  // goes on with the next record.
  void receive(std::string_view text) noexcept;

 private:
  void route(std::string_view text, const std::shared_ptr<std::atomic<bool>>& answered,
             std::optional<std::uint32_t>& error_callback);
  void reject_unexpectedly(const std::shared_ptr<std::atomic<bool>>& answered,
                           std::optional<std::uint32_t> error_callback,
                           std::string_view what) noexcept;

  CommandHandler commands_;
  ServiceDispatch services_;
  ScriptSink sink_;
};

}  // namespace quorvi::bridge
