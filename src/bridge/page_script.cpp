#include "bridge/page_script.h"

namespace quorvi::bridge {

std::string posting_script() {
  const std::string handler(kMessageHandlerName);
  const std::string post(kPostingFunctionName);
  const std::string reply(kReplyFunctionName);
  // The handler is looked up on each call rather than captured, so the script
  // never depends on when WebKit exposes it to the document.
  const std::string post_function =
      R"(function(text){if(typeof text!=="string"){throw new TypeError(")" + post +
      R"( takes the call record as JSON text");}window.webkit.messageHandlers.)" + handler +
      R"(.postMessage(text);})";
  // Compiled once per document, so that each reply script is a short call
  // rather than a function of its own to parse.
  const std::string reply_function =
      R"(function(callback,id,value){if(typeof callback==="function"){callback(value);})"
      R"(else{console.warn("callback id "+id+" not found in window; reply dropped");}})";
  return R"((function(){"use strict";function define(name,value){)"
         R"(Object.defineProperty(window,name,)"
         R"({value:value,writable:false,configurable:false,enumerable:false});})"
         R"(define(")" +
         post + "\"," + post_function + ");define(\"" + reply + "\"," + reply_function + ");})();";
}

}  // namespace quorvi::bridge
