// Process entry: builds the application description, wires the page origin,
// the call channel and the relay to the window shell, and runs it.

#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <utility>

#include "app/app_description.h"
#include "app/host_wiring.h"
#include "app/service_dispatch.h"
#include "assets/asset_table.h"
#include "assets/page_origin.h"
#include "bridge/bridge.h"
#include "platform/shell.h"

namespace {

int run() {
  using namespace quorvi;
  const app::AppDescription description = app::build_description(QUORVI_ALLOW_AUTOMATION != 0);
  const assets::PageOrigin pages(assets::embedded_assets(), std::cerr);
  app::ServiceDispatcher services(description);  // compiles the HTTP scope

  platform::Shell shell(app::shell_definition(description), app::page_hooks(pages));
  bridge::Bridge bridge = app::make_bridge(services.dispatch(), shell.script_sink());
  shell.on_page_message([&bridge](std::string_view text, platform::MessageReply reply) {
    bridge.receive(text, std::move(reply));
  });
  return shell.run();
}

}  // namespace

int main() {
  // A closed or broken standard output must cost log lines, not the process.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    return run();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "error while running application: %s\n", error.what());
    return 101;
  }
}
