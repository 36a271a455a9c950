#pragma once

#include <string>

#include "platform/window_definition.h"

namespace quorvi::app {

// Everything the host is configured with, fixed at build time and built
// once at start-up. Nothing here is read from the command line or files.
struct AppDescription {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string window_label;  // the one window's name, "main"
  platform::WindowDefinition window;
  std::string page;                 // the document the window opens, "index.html"
  std::string service_url;          // the note service's origin
  std::string http_scope;           // the one glob the relay admits
  bool automation_allowed = false;  // only in WebDriver test builds
};

// Builds the description from the build settings. Throws std::runtime_error
// when a fixed value does not parse (the version or the scope). Automation is
// allowed only in the WebDriver test executable.
AppDescription build_description(bool allow_automation);

}  // namespace quorvi::app
