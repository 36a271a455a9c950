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

// The user script to install at the start of every top-frame document. It
// defines only the posting function: a non-writable, non-removable window
// property that forwards one string to the message handler.
std::string posting_script();

}  // namespace quorvi::bridge
