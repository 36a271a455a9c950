/*
 * The dispatch function answers each call at once by failing its resolver with a text naming the
 * group; the JSON argument is ignored.
 */
#include "main/service_dispatch.h"

#include <string>

namespace quorvi::app {

ServiceDispatcher::ServiceDispatcher(const AppDescription&) {}
ServiceDispatcher::~ServiceDispatcher() = default;

bridge::ServiceDispatch ServiceDispatcher::dispatch() {
  return [](std::string_view group, const nlohmann::json&, bridge::Resolver resolver) {
    resolver.fail("service group " + std::string(group) + " is not available");
  };
}

}  // namespace quorvi::app
