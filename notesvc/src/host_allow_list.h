#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace notesvc {

// The host names the service answers for: its listen address, "localhost"
// when it listens on loopback, and the public URL's host. A web page on some
// other name that its owner points at this machine (DNS rebinding) sends that
// name in Host and is turned away. IP literals cannot be rebound, so when the
// service listens on every address any of them is accepted.
class HostAllowList {
 public:
  HostAllowList(std::string_view listen_host, std::string_view public_url);

  // `host` is a Host header: a name or IP literal ([v6] in brackets) with an
  // optional port. An empty or malformed one is refused.
  bool allows(std::string_view host) const;

 private:
  std::vector<std::string> names_;  // lower case, IPv6 without brackets
  bool any_ip_literal_ = false;
};

}  // namespace notesvc
