#include "app/host_wiring.h"

#include <unistd.h>

#include <string_view>
#include <utility>

#include "bridge/file_drop.h"
#include "bridge/line_writer.h"
#include "bridge/log_command.h"
#include "bridge/page_script.h"
#include "links/handover.h"
#include "url/url.h"

namespace quorvi::app {

namespace {

platform::SchemeResponse scheme_response(assets::PageResponse page) {
  return {.status = page.status,
          .content_type = std::move(page.content_type),
          .headers = std::move(page.headers),
          .body = std::move(page.body)};
}

std::string_view file_drop_event(platform::FileDropStage stage) {
  switch (stage) {
    case platform::FileDropStage::kHover:
      return bridge::kFileDropHoverEvent;
    case platform::FileDropStage::kDrop:
      return bridge::kFileDropEvent;
    case platform::FileDropStage::kCancelled:
      break;
  }
  return bridge::kFileDropCancelledEvent;
}

platform::FileDropHooks file_drop_hooks() {
  return {
      .data_type = std::string(bridge::kUriListType),
      .accepts = bridge::is_file_drag,
      .script =
          [](platform::FileDropStage stage, std::string_view uri_list) {
            return bridge::file_drop_event_script(file_drop_event(stage),
                                                  bridge::dropped_paths(uri_list));
          },
  };
}

// Only what the hand-over rule lets through reaches the desktop; the page is
// told the reason for anything else.
platform::LinkHooks link_hooks() {
  return {
      .decide =
          [](std::string_view uri) {
            auto address = links::address_for_desktop(uri);
            if (!address) return platform::LinkDecision{.address_or_reason = address.error().text};
            return platform::LinkDecision{.open = true, .address_or_reason = std::move(*address)};
          },
      .failure_script = links::link_failure_script,
  };
}

}  // namespace

std::string service_origin(const AppDescription& description) {
  auto parsed = url::parse_url(description.service_url);
  return parsed ? url::origin_of(*parsed) : std::string();
}

platform::ShellDefinition shell_definition(const AppDescription& description) {
  return {
      .product_name = description.product_name,
      .identifier = description.identifier,
      .window = description.window,
      .automation_allowed = description.automation_allowed,
  };
}

platform::PageHooks page_hooks(const assets::PageOrigin& pages,
                               const std::string& extra_start_script) {
  std::string start_script = bridge::posting_script();
  if (!extra_start_script.empty()) start_script += "\n" + extra_start_script;
  return {
      .page_scheme = std::string(assets::kPageScheme),
      .page_origin = std::string(assets::kPageOrigin),
      .document_start_script = std::move(start_script),
      .message_handler_name = std::string(bridge::kMessageHandlerName),
      .reply_receiver_name = std::string(bridge::kReceivingFunctionName),
      .serve_page = [&pages](std::string_view uri) { return scheme_response(pages.serve(uri)); },
      .file_drops = file_drop_hooks(),
      .links = link_hooks(),
  };
}

bridge::Bridge make_bridge(bridge::ServiceDispatch services, bridge::ScriptSink console) {
  return bridge::Bridge(bridge::make_log_command_handler(bridge::LineWriter(STDOUT_FILENO)),
                        std::move(services), std::move(console));
}

}  // namespace quorvi::app
