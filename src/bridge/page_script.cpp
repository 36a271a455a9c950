#include "bridge/page_script.h"

namespace quorvi::bridge {

std::string posting_script() {
  const std::string handler(kMessageHandlerName);
  const std::string post(kPostingFunctionName);
  const std::string receive(kReceivingFunctionName);
  // The handler is looked up on each call rather than captured, so the script
  // never depends on when WebKit exposes it to the document. A record the
  // host does not answer (a refused one, the load notice) may reject the
  // handler's promise; its call simply stays pending.
  const std::string post_function =
      R"(function(text){if(typeof text!=="string"){throw new TypeError(")" + post +
      R"( takes the call record as JSON text");}window.webkit.messageHandlers.)" + handler +
      R"(.postMessage(text).then(window.)" + receive + R"(,function(){});})";
  // The answer is data, not script: JSON.parse reads it without compiling.
  const std::string receive_function =
      R"(function(text){if(typeof text!=="string"){return;}var reply=JSON.parse(text);)"
      R"(var id=reply[0];var callback=window["_"+id];)"
      R"(if(typeof callback==="function"){callback(reply[1]);})"
      R"(else{console.warn("callback id "+id+" not found in window; reply dropped");}})";
  return R"((function(){"use strict";function define(name,value){)"
         R"(Object.defineProperty(window,name,)"
         R"({value:value,writable:false,configurable:false,enumerable:false});})"
         R"(define(")" +
         receive + "\"," + receive_function + ");define(\"" + post + "\"," + post_function +
         ");})();";
}

}  // namespace quorvi::bridge
