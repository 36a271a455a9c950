// The floor for the web-view benchmarks: the smallest WebKitGTK program that
// shows Quorvi's embedded page. A 420 × 720 window, a web view with WebKit's
// defaults, the page scheme answered from the same asset table, and the bench
// page scripts. No website data folders, no bridge, no relay.
//
// Options, for finding what WebKit's settings cost (defaults otherwise):
//   --cache-model=document-viewer|document-browser|web-browser
//   --hardware-acceleration=never|always|on-demand
//   --unused-features-off  WebGL, web audio, media, WebRTC, the page cache
//                          and the other web features Quorvi's page never uses
//   --memory-limit=MB      the web process's memory-pressure limit
// (WEBKIT_DISABLE_DMABUF_RENDERER=1 in the environment is the third knob.)
//
// A page message starting {"cmd":"__echo" is answered with the script
// `window.__benchEcho(null)`: the bare round trip the bridge is measured
// against. QUORVI_BENCH_REPLY_PER_CALL answers it another way instead:
//   function  one fixed function body, called with the value's JSON text
//   message   through the promise postMessage returns (a handler registered
//             with reply), with the text "null"
//   any other a script text of its own for every echo

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "assets/asset_table.h"
#include "assets/page_origin.h"
#include "bench_support.h"

namespace {

using namespace quorvi;

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using Owned = std::unique_ptr<T, GObjectUnref>;

struct Floor {
  assets::PageOrigin pages{assets::embedded_assets(), std::cerr};
  WebKitWebView* view = nullptr;
  // How echoes are answered (see the top of the file). A script text of its
  // own per echo is what a reply script naming its callback and value would
  // be; WebKit compiles each one.
  const char* reply_mode = std::getenv("QUORVI_BENCH_REPLY_PER_CALL");
  bool reply_by_function = reply_mode != nullptr && std::string_view(reply_mode) == "function";
  bool reply_by_message = reply_mode != nullptr && std::string_view(reply_mode) == "message";
  bool reply_per_call = reply_mode != nullptr && !reply_by_function && !reply_by_message;
  guint32 replies = 0;
};

void answer_page_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& floor = *static_cast<const Floor*>(data);
  const assets::PageResponse page = floor.pages.serve(webkit_uri_scheme_request_get_uri(request));
  GBytes* bytes = g_bytes_new(page.body.data(), page.body.size());
  Owned<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  Owned<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(page.body.size())));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(page.status), nullptr);
  if (!page.content_type.empty()) {
    webkit_uri_scheme_response_set_content_type(response.get(), page.content_type.c_str());
  }
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto& floor = *static_cast<Floor*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  const std::unique_ptr<gchar, decltype(&g_free)> text(jsc_value_to_string(value), g_free);
  const std::string_view message(text.get());
  if (message.starts_with(R"({"cmd":"__echo")")) {
    if (floor.reply_by_function) {
      GVariantBuilder arguments;
      g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&arguments, "{sv}", "id", g_variant_new_uint32(++floor.replies));
      g_variant_builder_add(&arguments, "{sv}", "value", g_variant_new_string("null"));
      static constexpr char kBody[] = "window.__benchEcho(JSON.parse(value))";
      webkit_web_view_call_async_javascript_function(floor.view, kBody, sizeof kBody - 1,
                                                     g_variant_builder_end(&arguments), nullptr,
                                                     nullptr, nullptr, nullptr, nullptr);
      return;
    }
    std::string reply = "window.__benchEcho(null);";
    if (floor.reply_per_call) reply += "//" + std::to_string(++floor.replies);
    webkit_web_view_evaluate_javascript(floor.view, reply.data(), static_cast<gssize>(reply.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  } else if (bench::is_bench_record(message)) {
    bench::print_bench_record(message);
  }
}

gboolean on_message_with_reply(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer) {
  if (!jsc_value_is_string(value)) return FALSE;
  const std::unique_ptr<gchar, decltype(&g_free)> text(jsc_value_to_string(value), g_free);
  const std::string_view message(text.get());
  if (bench::is_bench_record(message)) bench::print_bench_record(message);
  Owned<JSCValue> answer(jsc_value_new_string(jsc_value_get_context(value), "null"));
  webkit_script_message_reply_return_value(reply, answer.get());
  return TRUE;
}

WebKitCacheModel cache_model(std::string_view name) {
  if (name == "document-viewer") return WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER;
  if (name == "document-browser") return WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER;
  if (name == "web-browser") return WEBKIT_CACHE_MODEL_WEB_BROWSER;
  throw std::invalid_argument("unknown cache model " + std::string(name));
}

WebKitHardwareAccelerationPolicy acceleration_policy(std::string_view name) {
  if (name == "never") return WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
  if (name == "always") return WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
  if (name == "on-demand") return WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND;
  throw std::invalid_argument("unknown hardware acceleration policy " + std::string(name));
}

// Web features the page never uses, each a boolean WebKitSettings property
// (those this WebKit does not know are skipped).
void turn_off_unused_features(WebKitSettings* settings) {
  for (const char* name :
       {"enable-webgl", "enable-webaudio", "enable-media", "enable-mediasource",
        "enable-media-stream", "enable-encrypted-media", "enable-webrtc", "enable-page-cache",
        "enable-html5-database", "enable-dns-prefetching", "enable-media-capabilities"}) {
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(settings), name) != nullptr) {
      g_object_set(settings, name, FALSE, nullptr);
    }
  }
}

WebKitWebContext* make_context(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (!arg.starts_with("--memory-limit=")) continue;
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(
        pressure, static_cast<guint>(std::stoul(std::string(arg.substr(15)))));
    auto* context = WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    return context;  // lives as long as the program
  }
  return webkit_web_context_get_default();
}

int run(int argc, char** argv) {
  if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("cannot open display");
  Floor floor;

  WebKitWebContext* context = make_context(argc, argv);
  Owned<WebKitSettings> settings(webkit_settings_new());
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg.starts_with("--memory-limit=")) {
      // applied to the context above
    } else if (arg == "--unused-features-off") {
      turn_off_unused_features(settings.get());
    } else if (arg.starts_with("--cache-model=")) {
      webkit_web_context_set_cache_model(context, cache_model(arg.substr(14)));
    } else if (arg.starts_with("--hardware-acceleration=")) {
      webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                       acceleration_policy(arg.substr(24)));
    } else {
      throw std::invalid_argument("unknown option " + std::string(arg));
    }
  }
  webkit_web_context_register_uri_scheme(context, "quorvi", answer_page_request, &floor, nullptr);

  Owned<WebKitUserContentManager> content(webkit_user_content_manager_new());
  WebKitUserScript* script =
      webkit_user_script_new(bench::bench_scripts().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content.get(), script);
  webkit_user_script_unref(script);
  if (floor.reply_by_message) {
    g_signal_connect(content.get(), "script-message-with-reply-received::quorvi",
                     G_CALLBACK(on_message_with_reply), &floor);
    webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), "quorvi",
                                                                           nullptr);
  } else {
    g_signal_connect(content.get(), "script-message-received::quorvi", G_CALLBACK(on_message),
                     &floor);
    webkit_user_content_manager_register_script_message_handler(content.get(), "quorvi");
  }

  floor.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content.get(), "settings",
                                            settings.get(), nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 420, 720);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(floor.view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(floor.view, "quorvi://localhost/");
  gtk_main();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "minimal_webview: %s\n", error.what());
    return 1;
  }
}
