// quorvi-bench: the shipped host, built from the same sources as `quorvi`,
// plus what the benchmarks need and the product must never carry:
//   - page scripts from bench/pages at document start (the first-render
//     watcher, and the one QUORVI_BENCH_SCRIPT names);
//   - "__bench" records from the page printed on standard output instead of
//     reaching the bridge;
//   - with QUORVI_BENCH_NOTES=N, a stand-in note service: a signed-in profile
//     and N notes answered at once, the note list's reply stamped with the
//     time it is handed to the page; a new note is answered at once too, its
//     reply stamped the same way.
// Everything else (page origin, bridge, relay, settings) is the product's.

#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "app/app_description.h"
#include "app/host_wiring.h"
#include "app/process_entry.h"
#include "app/service_dispatch.h"
#include "assets/asset_table.h"
#include "assets/page_origin.h"
#include "bench_support.h"
#include "bridge/bridge.h"
#include "platform/shell.h"

namespace {

using namespace quorvi;

// The body of a note-service answer as the relay would hand it to the page.
nlohmann::json service_reply(const std::string& url, const nlohmann::json& body) {
  return {{"url", url},
          {"status", 200},
          {"headers", {{"content-type", "application/json"}}},
          {"rawHeaders", {{"content-type", {"application/json"}}}},
          {"data", body.dump()}};
}

nlohmann::json note_list(int count) {
  nlohmann::json notes = nlohmann::json::array();
  for (int i = 1; i <= count; ++i) {
    notes.push_back({{"id", i},
                     {"content", "Note " + std::to_string(i) +
                                     ": a short thought kept for later, long enough to wrap once."},
                     {"created_at", "2026-12-16 01:00:00"}});
  }
  return {{"code", 0}, {"message", "ok"}, {"data", std::move(notes)}};
}

int note_count_setting() {
  const char* text = std::getenv("QUORVI_BENCH_NOTES");
  return text != nullptr ? std::atoi(text) : 0;
}

int run() {
  const app::AppDescription description = app::build_description(false);
  const assets::PageOrigin pages(assets::embedded_assets(), std::cerr);
  app::ServiceDispatcher services(description);

  platform::Shell shell(app::shell_definition(description),
                        app::page_hooks(pages, bench::bench_scripts()));

  const int notes = note_count_setting();
  // Set just before the note list is answered; the next reply is stamped.
  // Main loop only.
  bool stamp_next_reply = false;
  // Only the first list is timed: a reload's reply would move the stamp.
  bool stamped_once = false;
  // Set just before a new note is answered, for that reply alone.
  bool stamp_next_created = false;
  int next_id = notes + 1;
  // A stamp is a script of its own, handed to the page just ahead of the
  // reply: the time from it includes the reply's way into the page, however
  // it travels. QUORVI_BENCH_REPLY_AS_SCRIPT=1 sends every reply as a script
  // calling its callback with the value as a literal instead, the way replies
  // travelled before they were data, for comparison.
  const bool reply_as_script = std::getenv("QUORVI_BENCH_REPLY_AS_SCRIPT") != nullptr;
  bridge::ScriptSink page_sink = shell.script_sink();
  const auto stamped = [&stamp_next_reply, &stamp_next_created, page_sink, notes,
                        reply_as_script](bridge::ReplySink reply) -> bridge::ReplySink {
    return [&stamp_next_reply, &stamp_next_created, page_sink, notes, reply_as_script,
            reply = std::move(reply)](std::string text) {
      if (stamp_next_reply) {
        stamp_next_reply = false;
        page_sink("window.__benchNotesAt=performance.now();window.__benchNotesCount=" +
                  std::to_string(notes) + ";");
      } else if (stamp_next_created) {
        stamp_next_created = false;
        page_sink("window.__benchCreatedAt=performance.now();");
      }
      if (reply_as_script) {
        page_sink(R"((function(r){var c=window["_"+r[0]];if(typeof c==="function"){c(r[1]);}})()" +
                  text + ");");
      } else {
        reply(std::move(text));
      }
    };
  };

  bridge::ServiceDispatch relay = services.dispatch();
  bridge::ServiceDispatch dispatch = [relay, notes, &stamp_next_reply, &stamped_once,
                                      &stamp_next_created, &next_id](std::string_view group,
                                                                     const nlohmann::json& message,
                                                                     bridge::Resolver resolver) {
    const std::string url = message.contains("options") && message["options"].is_object()
                                ? message["options"].value("url", std::string())
                                : std::string();
    if (notes > 0 && url.find("/note/get-user-profile") != std::string::npos) {
      resolver.respond(
          service_reply(url, {{"code", 0},
                              {"message", "ok"},
                              {"data", {{"id", 1}, {"nickname", "Bench"}, {"avatar_url", ""}}}}));
    } else if (notes > 0 && url.find("/note/get-note-list?lastId=0") != std::string::npos) {
      stamp_next_reply = !stamped_once;
      stamped_once = true;
      resolver.respond(service_reply(url, note_list(notes)));
    } else if (notes > 0 && url.find("/note/get-note-list") != std::string::npos) {
      // A page older than the first note: there is none.
      resolver.respond(service_reply(url, note_list(0)));
    } else if (notes > 0 && url.find("/note/create-note") != std::string::npos) {
      // The page sends {"type": "Json", "payload": {"content": …}}.
      const nlohmann::json& options = message["options"];
      const auto content =
          options.value(nlohmann::json::json_pointer("/body/payload/content"), std::string());
      stamp_next_created = true;
      resolver.respond(service_reply(
          url,
          {{"code", 0},
           {"message", "ok"},
           {"data",
            {{"id", next_id++}, {"content", content}, {"created_at", "2026-12-16 02:00:00"}}}}));
    } else {
      relay(group, message, std::move(resolver));
    }
  };

  bridge::Bridge bridge = app::make_bridge(dispatch, page_sink);
  shell.on_page_message([&bridge, &stamped](std::string_view text, platform::MessageReply reply) {
    if (bench::is_bench_record(text)) {
      bench::print_bench_record(text);
    } else {
      bridge.receive(text, stamped(std::move(reply)));
    }
  });
  return shell.run();
}

}  // namespace

int main() { return quorvi::app::run_process("quorvi-bench", run); }
