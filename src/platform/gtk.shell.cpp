#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gobject_ptr.h"
#include "platform/gtk.color_scheme.h"
#include "platform/gtk.display.h"
#include "platform/gtk.file_drop.h"
#include "platform/gtk.main_loop.h"
#include "platform/gtk.open_uri.h"
#include "platform/gtk.window.h"
#include "platform/shell.h"
#include "platform/signal_connection.h"
#include "platform/toolkit.h"
#include "platform/wkg.message_reply.h"
#include "platform/wkg.web_context.h"
#include "platform/wkg.web_view.h"

namespace quorvi::platform {

struct Shell::Impl {
  ShellDefinition definition;
  PageHooks hooks;
  MessageSink message_handler;
  WebContext web;
  GObjectPtr<WebKitUserContentManager> content_manager;
  GObjectPtr<GtkApplication> application;
  std::unique_ptr<ColorScheme> color_scheme;  // the primary instance's, from start-up
  WindowMemory memory;
  bool held = false;            // automation builds wait for the session's window
  GtkWidget* window = nullptr;  // owned by GTK's toplevel list
  // The view and its document, for answers to the page; the view is null
  // once the window is gone.
  std::shared_ptr<PageLink> page = std::make_shared<PageLink>();
  // Every handler that points at this object; last, so they go first.
  std::vector<SignalConnection> connections;

  Impl() = default;
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  void connect(gpointer instance, const char* signal, GCallback handler) {
    connections.emplace_back(instance, signal, handler, this);
  }
  WebKitWebView* open_window(bool controlled_by_automation);
  void open_link(const char* uri);
  void show_color_scheme(bool dark);
};

namespace {

void destroy_window(GtkWidget* window) {
#if GTK_MAJOR_VERSION >= 4
  gtk_window_destroy(GTK_WINDOW(window));
#else
  gtk_widget_destroy(window);
#endif
}

void evaluate_in_page(const std::shared_ptr<PageLink>& page, const std::string& script) {
  if (WebKitWebView* view = page->view) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto& impl = *static_cast<Shell::Impl*>(data);
  WebKitWebView* view = impl.page->view;
  // The signal does not say who posted. The view never leaves the page
  // origin, so a record is accepted only while it shows a page document.
  if (view == nullptr || !impl.message_handler ||
      !is_page_origin_uri(impl.hooks.page_origin, webkit_web_view_get_uri(view)) ||
      !jsc_value_is_string(value)) {
    return FALSE;
  }
  GCharPtr text(jsc_value_to_string(value));
  // The bridge answers its own faults; this only keeps anything else from
  // unwinding through WebKit.
  try {
    impl.message_handler(text.get(), message_reply(impl.page, reply, jsc_value_get_context(value),
                                                   impl.hooks.reply_receiver_name));
  } catch (...) {
  }
  return TRUE;
}

// Answers follow the document: one that is replaced can no longer take them.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& impl = *static_cast<Shell::Impl*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) ++impl.page->document;
}

// The display GDK was asked to open, for the message when it cannot: the
// Wayland one when GDK tries Wayland (GDK_BACKEND unset or naming it),
// else the X11 one.
std::string display_name() {
  const char* backend = g_getenv("GDK_BACKEND");
  const char* wayland = g_getenv("WAYLAND_DISPLAY");
  const char* x11 = g_getenv("DISPLAY");
  const bool tries_wayland = backend == nullptr || std::string_view(backend).starts_with("wayland");
  if (tries_wayland && wayland != nullptr) return std::string("(Wayland) ") + wayland;
  if (x11 != nullptr) return x11;
  return "(neither WAYLAND_DISPLAY nor DISPLAY is set)";
}

// What the page is told when the user launches the application again. It
// puts the keyboard focus back in the composer.
constexpr const char* kActivateScript = "window.dispatchEvent(new Event('quorvi-activate'))";

// The dark palette's background (Material UI's), painted until the page
// paints: no white flash on a dark desktop.
constexpr GdkRGBA kDarkBackground{
    .red = 0x12 / 255.0F, .green = 0x12 / 255.0F, .blue = 0x12 / 255.0F, .alpha = 1.0};
constexpr GdkRGBA kLightBackground{.red = 1.0, .green = 1.0, .blue = 1.0, .alpha = 1.0};

void on_window_destroyed(GtkWidget*, gpointer data) {
  auto& impl = *static_cast<Shell::Impl*>(data);
  impl.page->view = nullptr;
  impl.window = nullptr;
  if (impl.held) {
    impl.held = false;
    g_application_release(G_APPLICATION(impl.application.get()));
  }
  g_application_quit(G_APPLICATION(impl.application.get()));
}

void on_view_close(WebKitWebView*, gpointer data) {
  auto& impl = *static_cast<Shell::Impl*>(data);
  if (impl.window != nullptr) destroy_window(impl.window);
}

WebKitWebView* on_create_automation_view(WebKitAutomationSession*, gpointer data) {
  auto& impl = *static_cast<Shell::Impl*>(data);
  if (impl.page->view != nullptr) return impl.page->view;
  return impl.open_window(true);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto& impl = *static_cast<Shell::Impl*>(data);
  const Handle<WebKitApplicationInfo, webkit_application_info_unref> info(
      webkit_application_info_new());
  webkit_application_info_set_name(info.get(), impl.definition.product_name.c_str());
  webkit_automation_session_set_application_info(session, info.get());
  impl.connect(session, "create-web-view", G_CALLBACK(on_create_automation_view));
}

// The primary instance only: a second launch hands over to it and exits
// without ever reaching here.
void on_startup(GApplication*, gpointer data) {
  auto& impl = *static_cast<Shell::Impl*>(data);
  impl.color_scheme =
      std::make_unique<ColorScheme>([&impl](bool dark) { impl.show_color_scheme(dark); });
  impl.memory.path = window_state_path();
  impl.memory.state = load_window_state(impl.memory.path, size_limits(impl.definition.window));
}

// The first launch opens the window; every later one (a second `quorvi`, a
// desktop shortcut) raises it with the keyboard in the composer, leaving its
// text as it is.
void on_activate(GApplication* application, gpointer data) {
  auto& impl = *static_cast<Shell::Impl*>(data);
  if (impl.window != nullptr) {
    gtk_window_present(GTK_WINDOW(impl.window));
    if (WebKitWebView* view = impl.page->view) {
      gtk_widget_grab_focus(GTK_WIDGET(view));
      evaluate_in_page(impl.page, kActivateScript);
    }
    return;
  }
  if (impl.definition.automation_allowed) {
    // WebDriver test builds: the session asks for the window once it starts.
    if (!impl.held) {
      impl.held = true;
      g_application_hold(application);
    }
    return;
  }
  impl.open_window(false);
}

}  // namespace

Shell::Impl::~Impl() {
  // A shell that goes with its window still open (start-up failed half-way)
  // closes it while everything the window's handlers use is here.
  if (window != nullptr) destroy_window(window);
}

void Shell::Impl::show_color_scheme(bool dark) {
  if (WebKitWebView* view = page->view) {
    webkit_web_view_set_background_color(view, dark ? &kDarkBackground : &kLightBackground);
  }
}

// A link the user activated goes to the desktop, never into the view; the
// page hears why when it does not open.
void Shell::Impl::open_link(const char* uri) {
  if (window == nullptr || !hooks.links.decide) return;
  const LinkDecision decision = hooks.links.decide(uri);
  auto tell_page = [page = page,
                    failure_script = hooks.links.failure_script](const std::string& reason) {
    if (failure_script) evaluate_in_page(page, failure_script(reason));
  };
  if (!decision.open) {
    tell_page(decision.address_or_reason);
    return;
  }
  open_uri(window, decision.address_or_reason, tell_page);
}

WebKitWebView* Shell::Impl::open_window(bool controlled_by_automation) {
  WebKitWebView* view = create_web_view({
    .context = web.context.get(),
#if GTK_MAJOR_VERSION >= 4
    .network_session = web.network_session.get(),
#endif
    .content_manager = content_manager.get(), .page_origin = hooks.page_origin,
    .developer_tools = definition.window.developer_tools,
    .controlled_by_automation = controlled_by_automation,
    // The window, and this with it, outlives a view that still
    // shows its page.
        .on_link_activated = [this, page = page](const char* uri) {
          if (page->view != nullptr) open_link(uri);
        }
  });
  intercept_file_drops(view, hooks.file_drops, [page = page](const std::string& script) {
    evaluate_in_page(page, script);
  });
  if (color_scheme && color_scheme->dark()) {
    webkit_web_view_set_background_color(view, &kDarkBackground);
  }
  window = create_window(definition.window, view, memory);
  gtk_window_set_application(GTK_WINDOW(window), application.get());
  page->view = view;
  connect(window, "destroy", G_CALLBACK(on_window_destroyed));
  connect(view, "load-changed", G_CALLBACK(on_load_changed));
  connect(view, "close", G_CALLBACK(on_view_close));

#if GTK_MAJOR_VERSION < 4
  gtk_widget_show_all(window);  // GTK 4's widgets are visible from the start
#endif
  gtk_window_present(GTK_WINDOW(window));
  gtk_widget_grab_focus(GTK_WIDGET(view));
  webkit_web_view_load_uri(view, (hooks.page_origin + "/").c_str());
  return view;
}

Shell::Shell(ShellDefinition definition, PageHooks hooks) : impl_(std::make_unique<Impl>()) {
  impl_->definition = std::move(definition);
  impl_->hooks = std::move(hooks);

  // The program name doubles as the window class, which desktops match
  // against the installed desktop entry.
  g_set_prgname(impl_->definition.identifier.c_str());
  g_set_application_name(impl_->definition.product_name.c_str());
  // Without WebKit's DMABUF renderer the web process paints into shared
  // memory: about 80 MB less PSS after load across the three processes, a
  // quarter of the total (docs/PERFORMANCE.md). Must precede gtk_init; a
  // value set by the user wins. Not in WebDriver test builds: WebKitGTK 2.50's
  // automation screenshots never complete without that renderer.
  if (!impl_->definition.automation_allowed) {
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  }
  if (!open_display(/*host_draws_without_gl=*/dmabuf_renderer_disabled())) {
    throw StartupError("cannot open display " + display_name());
  }

  impl_->web = create_web_context(impl_->definition.identifier, impl_->hooks.page_scheme,
                                  impl_->hooks.serve_page);
  impl_->content_manager = adopt(webkit_user_content_manager_new());
  const Handle<WebKitUserScript, webkit_user_script_unref> script(webkit_user_script_new(
      impl_->hooks.document_start_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(impl_->content_manager.get(), script.get());

  // Connect before registering, or the first messages find no handler.
  // Registered with reply: each record's answer travels back as the value of
  // the promise postMessage returns, a string the page reads as JSON. Unlike
  // a script per answer, that is nothing for the page to compile.
  const std::string signal =
      "script-message-with-reply-received::" + impl_->hooks.message_handler_name;
  impl_->connect(impl_->content_manager.get(), signal.c_str(), G_CALLBACK(on_script_message));
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          impl_->content_manager.get(), impl_->hooks.message_handler_name.c_str(), nullptr)) {
    throw StartupError("cannot register the page message handler");
  }
}

Shell::~Shell() = default;

ScriptSink Shell::script_sink() {
  return [page = impl_->page](std::string script) {
    // A script given on the main loop goes out at once; it runs in the web
    // process later anyway.
    if (g_main_context_is_owner(g_main_context_default())) {
      evaluate_in_page(page, script);
      return;
    }
    post_to_main_loop([page, script = std::move(script)] { evaluate_in_page(page, script); });
  };
}

void Shell::on_page_message(MessageSink handler) { impl_->message_handler = std::move(handler); }

int Shell::run() {
  if (impl_->definition.automation_allowed) {
    webkit_web_context_set_automation_allowed(impl_->web.context.get(), TRUE);
    impl_->connect(impl_->web.context.get(), "automation-started",
                   G_CALLBACK(on_automation_started));
  }
  // One instance per session bus, under the desktop entry's name. Without a
  // session bus every launch runs on its own.
  impl_->application =
      adopt(gtk_application_new(impl_->definition.identifier.c_str(), GApplicationFlags{}));
  impl_->connect(impl_->application.get(), "startup", G_CALLBACK(on_startup));
  impl_->connect(impl_->application.get(), "activate", G_CALLBACK(on_activate));
  const int status = g_application_run(G_APPLICATION(impl_->application.get()), 0, nullptr);
  impl_->color_scheme.reset();
  return status;
}

}  // namespace quorvi::platform
