#pragma once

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
  // loop; the resolvers it hands out may be settled from any thread.
  void receive(std::string_view text);

 private:
  CommandHandler commands_;
  ServiceDispatch services_;
  ScriptSink sink_;
};

}  // namespace quorvi::bridge
