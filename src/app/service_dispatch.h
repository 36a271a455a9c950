#pragma once

#include <memory>

#include "app/app_description.h"
#include "bridge/resolver.h"

namespace quorvi::relay {
class Relay;
}

namespace quorvi::app {

// Owns the built-in service groups the page may call (the HTTP relay) and
// routes calls to them by group name.
class ServiceDispatcher {
 public:
  // Compiles the HTTP scope; throws when its pattern is invalid.
  explicit ServiceDispatcher(const AppDescription& description);
  ~ServiceDispatcher();
  ServiceDispatcher(const ServiceDispatcher&) = delete;
  ServiceDispatcher& operator=(const ServiceDispatcher&) = delete;

  // The dispatch function for the bridge; valid while this object lives.
  bridge::ServiceDispatch dispatch();

 private:
  std::unique_ptr<relay::Relay> relay_;
};

}  // namespace quorvi::app
