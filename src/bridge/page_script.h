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

// The window property holding the function that takes every answer:
// window[kReceivingFunctionName](text) reads the reply text [id, value]
// (reply_text()) and calls window["_" + id] with `value`, or warns that
// callback `id` is gone. The posting function hands it the answers to its
// records; the host calls it directly with answers whose document is gone.
inline constexpr std::string_view kReceivingFunctionName = "__quorviReceive";

// The user script to install at the start of every top-frame document. It
// defines the posting function, which forwards one string to the message
// handler and the answer to the receiving function, and the receiving
// function; both are non-writable, non-removable window properties.
std::string posting_script();

}  // namespace quorvi::bridge
