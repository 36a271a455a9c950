#pragma once

#include "bridge/resolver.h"
#include "main/app_description.h"

namespace quorvi::app {

// Owns the built-in service groups the page may call (the HTTP relay) and
// routes calls to them by group name.
class ServiceDispatcher {
 public:
  explicit ServiceDispatcher(const AppDescription& description);
  ~ServiceDispatcher();
  ServiceDispatcher(const ServiceDispatcher&) = delete;
  ServiceDispatcher& operator=(const ServiceDispatcher&) = delete;

  // The dispatch function for the bridge; valid while this object lives.
  bridge::ServiceDispatch dispatch();
};

}  // namespace quorvi::app
