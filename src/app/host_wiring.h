#pragma once

#include <string>

#include "app/app_description.h"
#include "assets/page_origin.h"
#include "bridge/bridge.h"
#include "bridge/resolver.h"
#include "platform/shell.h"

namespace quorvi::app {

// The window shell's view of the application: its identity and window.
platform::ShellDefinition shell_definition(const AppDescription& description);

// The note service's origin ("https://host:port"): the page may show its
// images.
std::string service_origin(const AppDescription& description);

// The page side of the window shell: the embedded page origin answered from
// `pages` (which must outlive the shell), the posting script at the start of
// every document followed by `extra_start_script` if any, the bridge's
// message handler name and receiving function, drags of files told to the page as file-drop
// events, and links the user activates handed to the desktop when the
// hand-over rule (links/handover.h) lets them go, else told to the page.
platform::PageHooks page_hooks(const assets::PageOrigin& pages,
                               const std::string& extra_start_script = {});

// The application's call channel: the `log` command writing to standard
// output, `services` for the built-in service groups, console reports into
// `console`.
bridge::Bridge make_bridge(bridge::ServiceDispatch services, bridge::ScriptSink console);

}  // namespace quorvi::app
