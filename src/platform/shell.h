#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/page_hooks.h"
#include "platform/window_definition.h"

namespace quorvi::platform {

// Start-up could not set up the window system or the web view.
class StartupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Who the shell is on the desktop and the window it shows.
struct ShellDefinition {
  std::string product_name;
  std::string identifier;  // application id, program name and data folder name
  WindowDefinition window;
  bool automation_allowed = false;  // WebKitWebDriver may drive the window
};

// Hands a script to the page for evaluation; callable from any thread.
using ScriptSink = std::function<void(std::string script)>;

// Answers one message the page posted: the text goes back to the document
// that posted it. Callable from any thread; only the first call counts.
using MessageReply = std::function<void(std::string text)>;

// Receives the text of one call record the page posted, and its way back.
using MessageSink = std::function<void(std::string_view text, MessageReply reply)>;

// The window shell: GTK window, WebKit web view and the main loop. The only
// part of the host that talks to GTK or WebKit.
class Shell {
 public:
  // Initialises GTK. Throws StartupError when there is no display.
  Shell(ShellDefinition definition, PageHooks hooks);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Delivers scripts to the page; callable from any thread.
  ScriptSink script_sink();

  // Receives the text of every call record posted by a page-origin document.
  void on_page_message(MessageSink handler);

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
