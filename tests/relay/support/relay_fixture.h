// A relay as the tests use it: trusting the test CA, scoped to the origins
// of the servers a test starts, with one client created.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "relay/relay.h"
#include "relay/scope.h"
#include "relay_call.h"
#include "test_pki.h"

namespace quorvi::relay::testing {

// Limits of the shipped build are far too patient for stall tests; these
// still leave plenty of room on a loaded machine.
inline RelayOptions test_relay_options() {
  RelayOptions options;
  options.connect_timeout = std::chrono::seconds(10);
  options.read_timeout = std::chrono::seconds(10);
  options.extra_ca_file = TestPki::get().ca_file();
  return options;
}

class ScopedRelay {
 public:
  // Every URL under each origin is in scope.
  explicit ScopedRelay(const std::vector<std::string>& origins,
                       RelayOptions options = test_relay_options()) {
    std::vector<std::string> patterns;
    for (const auto& origin : origins) {
      patterns.push_back(scope_pattern_for_base_url(origin).value());
    }
    relay_ = std::make_unique<Relay>(UrlScope::compile(patterns).value(), std::move(options));
    client_ = create_client(*relay_);
  }

  Relay& relay() { return *relay_; }
  std::uint32_t client() const { return client_; }

  nlohmann::json message(nlohmann::json options) const {
    return {{"cmd", "httpRequest"}, {"client", client_}, {"options", std::move(options)}};
  }
  // "httpRequest" with the record `options`.
  Answer request(nlohmann::json options) { return call(*relay_, message(std::move(options))); }
  // A Text request for `url` with further members of the record.
  Answer get_text(const std::string& url, nlohmann::json extra = nlohmann::json::object()) {
    extra["method"] = extra.value("method", "GET");
    extra["url"] = url;
    extra["responseType"] = extra.value("responseType", 2);
    return request(std::move(extra));
  }

 private:
  std::unique_ptr<Relay> relay_;
  std::uint32_t client_ = 0;
};

}  // namespace quorvi::relay::testing
