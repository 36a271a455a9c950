/*
 * Fills in what the window shell and the bridge each need from the other parts, and keeps no
 * state: the shell receives page-serving hooks and a start script, the bridge its handlers and
 * reply sink.
 */
#include "main/host_wiring.h"

#include <unistd.h>

#include <string_view>
#include <utility>

#include "bridge/line_writer.h"
#include "bridge/log_command.h"
#include "bridge/page_script.h"

namespace quorvi::app {

platform::PageHooks page_hooks(const assets::PageOrigin& pages,
                               const std::string& extra_start_script) {
  // The posting script comes first, so `extra_start_script` runs after it; the newline keeps the
  // two from joining on one line.
  std::string start_script = bridge::posting_script();
  if (!extra_start_script.empty()) start_script += "\n" + extra_start_script;
  return {
      .page_scheme = std::string(assets::kPageScheme),
      .page_origin = std::string(assets::kPageOrigin),
      .document_start_script = std::move(start_script),
      .message_handler_name = std::string(bridge::kMessageHandlerName),
      .serve_page = [&pages](std::string_view uri) { return pages.serve(uri); },
  };
}

bridge::Bridge make_bridge(bridge::ServiceDispatch services, bridge::ScriptSink sink) {
  return bridge::Bridge(bridge::make_log_command_handler(bridge::LineWriter(STDOUT_FILENO)),
                        std::move(services), std::move(sink));
}

}  // namespace quorvi::app
