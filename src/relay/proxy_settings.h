// The proxy variables of the environment, read per request.
#pragma once

#include <string>

#include "relay/url.h"

namespace quorvi::relay {

struct ProxySettings {
  std::string http_proxy;
  std::string https_proxy;
  std::string no_proxy;
};

// Each of http_proxy, https_proxy and no_proxy, looked up in lower case
// first, then in upper case; an empty value counts as unset.
ProxySettings read_proxy_environment();

// The proxy for `url`, or an empty text for a direct connection. no_proxy is
// a comma-separated list of host names (matching the name and its
// subdomains, a leading '.' allowed) and IP addresses, each optionally with
// ":port", or "*" for every host.
std::string proxy_for(const ProxySettings& settings, const Url& url);

}  // namespace quorvi::relay
