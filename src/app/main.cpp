// Process entry: builds the application description, wires the page origin,
// the call channel and the relay to the window shell, and runs it.

#include <iostream>
#include <utility>

#include "app/app_description.h"
#include "app/host_wiring.h"
#include "app/process_entry.h"
#include "app/service_dispatch.h"
#include "assets/asset_table.h"
#include "assets/page_origin.h"
#include "bridge/bridge.h"
#include "platform/shell.h"

namespace {

int run() {
  using namespace quorvi;
  const app::AppDescription description = app::build_description(QUORVI_ALLOW_AUTOMATION != 0);
  const assets::PageOrigin pages(assets::embedded_assets(), std::cerr,
                                 app::service_origin(description));
  app::ServiceDispatcher services(description);  // compiles the HTTP scope

  platform::Shell shell(app::shell_definition(description), app::page_hooks(pages));
  bridge::Bridge bridge = app::make_bridge(services.dispatch(), shell.script_sink());
  shell.on_page_message([&bridge](std::string_view text, platform::MessageReply reply) {
    bridge.receive(text, std::move(reply));
  });
  return shell.run();
}

}  // namespace

int main() { return quorvi::app::run_process("error while running application", run); }
