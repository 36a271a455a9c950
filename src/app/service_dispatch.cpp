/*
 * Connects the bridge's service calls to one relay, built here from the description's HTTP scope,
 * and fails a call for any other group with a message naming it.
 */
#include "app/service_dispatch.h"

#include <string>

#include "build_settings.h"
#include "relay/relay.h"
#include "relay/scope.h"

namespace quorvi::app {

ServiceDispatcher::ServiceDispatcher(const AppDescription& description) {
  relay::RelayOptions options;
  options.extra_ca_file = std::string(settings::kExtraCaFile);  // empty in shipped builds
  relay_ = std::make_unique<relay::Relay>(
      relay::UrlScope::compile({description.http_scope}).value(), options);
}

// Defined where Relay is a complete type, which unique_ptr needs to delete it; the header only
// declares the class.
ServiceDispatcher::~ServiceDispatcher() = default;

bridge::ServiceDispatch ServiceDispatcher::dispatch() {
  return [relay = relay_.get()](std::string_view group, const nlohmann::json& message,
                                bridge::Resolver resolver) {
    if (group == relay::kServiceGroup) {
      relay->dispatch(message, std::move(resolver));
    } else {
      resolver.fail("service group " + std::string(group) + " not found");
    }
  };
}

}  // namespace quorvi::app
