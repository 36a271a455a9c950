#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "assets/page_origin.h"
#include "bridge/resolver.h"
#include "main/app_description.h"

namespace quorvi::platform {

// Start-up could not set up the window system or the web view.
class StartupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the page-facing side of the host plugs into the window shell.
struct PageHooks {
  std::string page_scheme;            // served by `serve_page`
  std::string page_origin;            // scheme + "://localhost"
  std::string document_start_script;  // installed in the top frame of every document
  std::string message_handler_name;   // the page posts call records here
  std::function<assets::PageResponse(std::string_view uri)> serve_page;
};

// The window shell: GTK window, WebKit web view and the main loop. The only
// part of the host that talks to GTK or WebKit.
class Shell {
 public:
  // Initialises GTK. Throws StartupError when there is no display.
  Shell(app::AppDescription description, PageHooks hooks);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Delivers scripts to the page; callable from any thread.
  bridge::ScriptSink script_sink();

  // Receives the text of every call record posted by a page-origin document.
  void on_page_message(std::function<void(std::string_view text)> handler);

  // Runs as the one instance of the application on the session bus: opens
  // the window and runs the main loop until the window closes or the user
  // quits. When an instance already runs, it raises that one's window
  // instead and returns at once. Returns the exit status.
  int run();

  struct Impl;  // GTK and WebKit state, in gtk.shell.cpp

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvi::platform
