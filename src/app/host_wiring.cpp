/*
 * Fills the platform layer's hook structures with callbacks into the asset, bridge, link and
 * export code, so that the window code needs to know none of them. page_hooks gathers the
 * callbacks for serving pages, file drops, links and exports, while make_bridge builds the
 * receiver of the page's commands. Most callbacks keep no state; the two export callbacks share
 * one SavePlan, which ties a file chosen in the dialog to the download that follows.
 */
#include "app/host_wiring.h"

#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "bridge/file_drop.h"
#include "bridge/line_writer.h"
#include "bridge/log_command.h"
#include "bridge/page_script.h"
#include "export/save_plan.h"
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

// kCancelled leaves the switch for the final return, so the function has a result on every path
// without a default case.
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
            // address_or_reason has two uses: the address when open is set, otherwise the text of
            // the error.
            auto address = links::address_for_desktop(uri);
            if (!address) return platform::LinkDecision{.address_or_reason = address.error().text};
            return platform::LinkDecision{.open = true, .address_or_reason = std::move(*address)};
          },
      .failure_script = links::link_failure_script,
  };
}

// Today's date where the user is, for the proposed file name.
std::string todays_suggested_name() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0, so 5 March 2025 is stored as 125, 2, 5 and passed
  // on as 2025, 3, 5.
  return exports::suggested_name(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

// The page's exports: a download of one of its Blob URLs with the ticket of
// the user's choice is written to that file, by way of a temporary file
// beside it; any other asks the user where to save, and only the page hears
// the answer (a ticket, never the path).
platform::ExportHooks export_hooks() {
  // Both lambdas hold a copy of this pointer, so the choices live as long as either hook. An
  // export passes through them in turn: chosen stores the path and sends the page a ticket, then
  // plan gets the path back when a download carries that ticket.
  auto choices = std::make_shared<exports::SavePlan>();
  return {
      .dialog_title = "导出笔记",
      .suggested_name = todays_suggested_name,
      .plan =
          [choices](std::string_view uri) {
            const std::optional<std::string> ticket = exports::ticket_in(uri);
            if (!ticket) return platform::DownloadPlan{};
            const std::optional<std::filesystem::path> chosen = choices->take(*ticket);
            // A ticket with no stored choice is handled like a download without one.
            if (!chosen) return platform::DownloadPlan{};
            // The file is started before the download is accepted, so a failure here refuses the
            // download and tells the page why.
            auto file = exports::start_file(*chosen);
            if (!file) {
              platform::DownloadPlan refused;
              refused.kind = platform::DownloadPlan::Kind::kRefuse;
              refused.script = exports::failed_script(file.error().text);
              return refused;
            }
            const exports::PendingFile pending = *file;
            platform::DownloadPlan save;
            save.kind = platform::DownloadPlan::Kind::kSave;
            save.uri = exports::without_fragment(uri);
            save.destination = pending.temporary.string();
            // Runs after this callback has returned, so it holds its own copy of pending. A failed
            // download discards the file; otherwise finish_file completes it, and an error at that
            // step is reported to the page as well.
            save.finish = [pending](std::optional<std::string> failure) {
              if (failure) {
                exports::discard_file(pending);
                return exports::failed_script(*failure);
              }
              auto done = exports::finish_file(pending);
              if (!done) return exports::failed_script(done.error().text);
              // Only the last part of the path is sent: /tmp/a/notes.md becomes notes.md.
              return exports::written_script(pending.chosen.filename().string());
            };
            return save;
          },
      .chosen =
          [choices](std::optional<std::string> path) {
            // No path means that nothing was chosen, so no ticket is made.
            if (!path) return exports::cancelled_script();
            const std::filesystem::path chosen(*path);
            const std::string ticket = choices->choose(chosen);
            return exports::chosen_script(ticket, exports::format_for(chosen),
                                          chosen.filename().string());
          },
  };
}

}  // namespace

// Returns an empty string when the address does not parse, so callers must be ready for one.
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

// serve_page keeps a reference to pages, so that object must outlive the returned hooks.
platform::PageHooks page_hooks(const assets::PageOrigin& pages,
                               const std::string& extra_start_script) {
  std::string start_script = bridge::posting_script();
  // The extra script comes second, so it runs with the posting script already in place; the
  // newline keeps the two from running together.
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
      .exports = export_hooks(),
  };
}

// Log commands from the page are written to the process's standard output. Both arguments are
// moved into the bridge, which then owns them.
bridge::Bridge make_bridge(bridge::ServiceDispatch services, bridge::ScriptSink console) {
  return bridge::Bridge(bridge::make_log_command_handler(bridge::LineWriter(STDOUT_FILENO)),
                        std::move(services), std::move(console));
}

}  // namespace quorvi::app
