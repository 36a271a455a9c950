#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/shell.h"
#include "platform/toolkit.h"

namespace quorvi::platform {

// The window's web view and which document it shows, counted up each time a
// new one is committed. Main loop only; shared so that late answers find the
// view gone (null) or the document replaced.
struct PageLink {
  WebKitWebView* view = nullptr;
  std::uint64_t document = 0;
};

// The answer to one message the page posted through a handler registered
// with reply. The text becomes the value of the promise postMessage returned
// in the document that posted it. Should that document be gone by then (the
// page was reloaded), the text goes to `receiver`, a function the current
// document defines, instead: the answer's addressee is gone, and the page
// decides what that leaves behind.
MessageReply message_reply(std::shared_ptr<PageLink> page, WebKitScriptMessageReply* reply,
                           JSCContext* context, std::string receiver);

}  // namespace quorvi::platform
