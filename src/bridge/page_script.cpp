#include "bridge/page_script.h"

namespace quorvi::bridge {

std::string posting_script() {
  const std::string handler(kMessageHandlerName);
  const std::string function(kPostingFunctionName);
  // The handler is looked up on each call rather than captured, so the script
  // never depends on when WebKit exposes it to the document.
  return "(function(){\"use strict\";Object.defineProperty(window,\"" + function +
         "\",{value:function(text){if(typeof text!==\"string\"){throw new TypeError(\"" + function +
         " takes the call record as JSON text\");}window.webkit.messageHandlers." + handler +
         ".postMessage(text);},writable:false,configurable:false,enumerable:false});})();";
}

}  // namespace quorvi::bridge
