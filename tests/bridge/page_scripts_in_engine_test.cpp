// The posting script, reply texts and event scripts run in JavaScriptCore, the
// page's own engine: what the page makes of them, not only what their text
// says.

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/file_drop.h"
#include "bridge/page_script.h"
#include "bridge/reply_text.h"
#include "platform/gobject_ptr.h"

namespace quorvi::bridge {
namespace {

using nlohmann::json;
using platform::adopt;
using platform::GCharPtr;
using platform::GObjectPtr;

// A bare engine dressed as the page: `window`, a message handler whose
// postMessage keeps the record and returns the promise the host answers, a
// console that keeps what it is given, then the host's posting script.
class PageEngine {
 public:
  PageEngine() {
    run(R"(
      var window = globalThis;
      window.__posted = [];
      window.__answers = [];
      window.__console = [];
      window.webkit = { messageHandlers: { quorvi: { postMessage: (m) => {
        __posted.push(m);
        return new Promise((resolve, reject) => __answers.push({ resolve, reject }));
      } } } };
      window.console = {
        warn: (...parts) => __console.push(['warn', parts.join(' ')]),
        error: (...parts) => __console.push(['error', parts.join(' ')]),
      };
      // Callbacks as invokeCommand leaves them: each records what it got.
      window.__install = (id) => Object.defineProperty(window, '_' + id, {
        value: (value) => { window.__got = { id: id, value: value }; },
        configurable: true,
      });
    )");
    run(posting_script());
  }

  // Evaluates `script`; fails the test if it throws.
  void run(std::string_view script) {
    auto result = adopt(
        jsc_context_evaluate(context_.get(), script.data(), static_cast<gssize>(script.size())));
    if (JSCException* exception = jsc_context_get_exception(context_.get())) {
      ADD_FAILURE() << jsc_exception_report(exception) << "\nin: " << script.substr(0, 200);
      jsc_context_clear_exception(context_.get());
    }
  }

  // Posts a record and answers it with `reply` as the host does: the value of
  // the promise postMessage returned. The engine runs the promise's jobs
  // before the next evaluation.
  void post_and_answer(const std::string& reply) {
    run(R"(window.__quorviPost('{"cmd":"log"}');)");
    run("__answers[__answers.length - 1].resolve(" + json(reply).dump() + ");");
  }

  // The value of `expression`, through JSON.stringify (undefined -> null).
  json value_of(const std::string& expression) {
    const std::string script = "JSON.stringify(" + expression + ") ?? 'null'";
    auto result = adopt(
        jsc_context_evaluate(context_.get(), script.c_str(), static_cast<gssize>(script.size())));
    const GCharPtr text(jsc_value_to_string(result.get()));
    return json::parse(text.get());
  }

 private:
  GObjectPtr<JSCContext> context_ = adopt(jsc_context_new());
};

TEST(PageScriptsInEngine, ReplyReachesItsCallbackWithTheValue) {
  PageEngine page;
  const json values = json::array({
      nullptr,
      true,
      -1,
      1.5,
      "",
      "line one\nline two\r\n\ttab",
      "\xE2\x80\xA8 separators \xE2\x80\xA9",
      "</script><!-- & -->",
      "quotes \" and backslashes \\ and ); }); injected(",
      "\xE4\xBD\xA0\xE5\xA5\xBD \xF0\x9F\x98\x80",
      std::string("nul\0inside", 10),
      {{"key</script>", {1, "two", nullptr}}, {"\xE2\x80\xA8", {{"nested", false}}}},
      json::array(),
  });
  for (const std::uint32_t id : {0U, 7U, 4294967295U}) {
    for (const auto& value : values) {
      SCOPED_TRACE(std::to_string(id) + " " + value.dump());
      page.run("window.__got = undefined; __install(" + std::to_string(id) + ");");
      page.post_and_answer(reply_text(id, value));
      EXPECT_EQ(page.value_of("__got"), (json{{"id", id}, {"value", value}}));
    }
  }
  EXPECT_EQ(page.value_of("__console"), json::array());
}

TEST(PageScriptsInEngine, FileDropEventsReachTheWindowsListeners) {
  PageEngine page;
  // The engine has no DOM: a window that keeps what it is sent will do.
  page.run(R"(
    window.__events = [];
    window.CustomEvent = function (type, init) { this.type = type; this.detail = init.detail; };
    window.dispatchEvent = (e) => { __events.push([e.type, e.detail]); return true; };
  )");
  const std::vector<std::string> paths = {"/home/u/a b.txt", "/tmp/</script>\xE2\x80\xA8\")"};
  page.run(file_drop_event_script(kFileDropHoverEvent, paths));
  page.run(file_drop_event_script(kFileDropEvent, paths));
  page.run(file_drop_event_script(kFileDropCancelledEvent, {}));
  EXPECT_EQ(
      page.value_of("window.__events"),
      json::array({json::array({"quorvi://file-drop-hover", {{"paths", paths}}}),
                   json::array({"quorvi://file-drop", {{"paths", paths}}}),
                   json::array({"quorvi://file-drop-cancelled", {{"paths", json::array()}}})}));
}

// The host hands an answer whose document is gone to the receiving function
// of the one shown now, which has no such callback.
TEST(PageScriptsInEngine, ReplyToAGoneCallbackOnlyWarns) {
  PageEngine page;
  page.run("window." + std::string(kReceivingFunctionName) + "(" +
           json(reply_text(11, "late")).dump() + ");");
  page.run("__install(12); delete window._12;");
  page.post_and_answer(reply_text(12, nullptr));
  EXPECT_EQ(page.value_of("__console"),
            json::parse(R"([["warn","callback id 11 not found in window; reply dropped"],
                            ["warn","callback id 12 not found in window; reply dropped"]])"));
  EXPECT_EQ(page.value_of("window.__got"), nullptr);
}

TEST(PageScriptsInEngine, PageCannotReplaceTheHostFunctions) {
  PageEngine page;
  for (const std::string_view name : {kPostingFunctionName, kReceivingFunctionName}) {
    const std::string property = "window." + std::string(name);
    SCOPED_TRACE(property);
    page.run("window.__before = " + property + ";");
    page.run("try { " + property + " = () => {}; } catch (e) {}");
    page.run("try { delete " + property + "; } catch (e) {}");
    page.run("try { Object.defineProperty(window, '" + std::string(name) +
             "', { value: () => {} }); } catch (e) {}");
    EXPECT_EQ(page.value_of(property + " === window.__before"), true);
    EXPECT_EQ(page.value_of("Object.keys(window).includes('" + std::string(name) + "')"), false);
  }
  // Replies still arrive after the attempts.
  page.run("__install(5);");
  page.post_and_answer(reply_text(5, "still here"));
  EXPECT_EQ(page.value_of("__got"), (json{{"id", 5}, {"value", "still here"}}));
}

TEST(PageScriptsInEngine, PostingFunctionForwardsTextOnly) {
  PageEngine page;
  page.run(R"(window.__quorviPost('{"cmd":"log"}');)");
  EXPECT_EQ(page.value_of("__posted"), json::array({R"({"cmd":"log"})"}));
  for (const char* argument : {"{cmd: 'log'}", "5", "undefined", "null"}) {
    SCOPED_TRACE(argument);
    EXPECT_EQ(page.value_of("(() => { try { window.__quorviPost(" + std::string(argument) +
                            "); return 'returned'; } catch (e) { return e instanceof TypeError; } "
                            "})()"),
              true);
  }
  EXPECT_EQ(page.value_of("__posted.length"), 1);
  // A record the host does not answer may see its promise rejected: nothing
  // is called, nothing is reported.
  page.run("__answers[0].reject(new Error('no reply'));");
  EXPECT_EQ(page.value_of("__console"), json::array());
  EXPECT_EQ(page.value_of("window.__got"), nullptr);
}

TEST(PageScriptsInEngine, ConsoleErrorScriptReachesTheConsole) {
  PageEngine page;
  page.run(console_error_script("JSON error: </script>\xE2\x80\xA8\n\""));
  EXPECT_EQ(page.value_of("__console"),
            json::array({json::array({"error", "JSON error: </script>\xE2\x80\xA8\n\""})}));
}

}  // namespace
}  // namespace quorvi::bridge
