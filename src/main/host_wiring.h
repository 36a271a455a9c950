#pragma once

#include <string>

#include "assets/page_origin.h"
#include "bridge/bridge.h"
#include "bridge/resolver.h"
#include "platform/shell.h"

namespace quorvi::app {

// The page side of the window shell: the embedded page origin answered from
// `pages` (which must outlive the shell), the posting script at the start of
// every document followed by `extra_start_script` if any, and the bridge's
// message handler name.
platform::PageHooks page_hooks(const assets::PageOrigin& pages,
                               const std::string& extra_start_script = {});

// The application's call channel: the `log` command writing to standard
// output, `services` for the built-in service groups, replies into `sink`.
bridge::Bridge make_bridge(bridge::ServiceDispatch services, bridge::ScriptSink sink);

}  // namespace quorvi::app
