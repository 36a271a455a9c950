#pragma once

#include <string>
#include <string_view>

namespace quorvi::bridge {

// The script-message handler the page posts call records to:
// window.webkit.messageHandlers.<kMessageHandlerName>.
inline constexpr std::string_view kMessageHandlerName = "quorvi";

// The window property holding the posting function; the page's own script
// (ui/src/host/invoke.js) calls window[kPostingFunctionName](jsonText).
inline constexpr std::string_view kPostingFunctionName = "__quorviPost";

// The window property holding the function every reply script calls:
// window[kReplyFunctionName](callback, id, value) calls `callback` with
// `value`, or warns that callback `id` is gone. See reply_script().
inline constexpr std::string_view kReplyFunctionName = "__quorviReply";

// The user script to install at the start of every top-frame document. It
// defines the posting function, which forwards one string to the message
// handler, and the reply function; both are non-writable, non-removable
// window properties.
std::string posting_script();

}  // namespace quorvi::bridge
