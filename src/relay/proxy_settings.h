// The proxy variables of the environment, read per request.
#pragma once

#include <string>
#include <string_view>

#include "url/url.h"

namespace quorvi::relay {

struct ProxySettings {
  std::string http_proxy;
  std::string https_proxy;
  std::string no_proxy;
  // Test builds only (RelayOptions::proxy_loopback).
  bool proxy_loopback = false;
};

// Each of http_proxy, https_proxy and no_proxy, looked up in lower case
// first, then in upper case; an empty value counts as unset.
ProxySettings read_proxy_environment();

// True for a host that can only mean this machine: "localhost" and names
// under it, 127.0.0.0/8, 0.0.0.0/8, [::1], [::] and IPv4-mapped forms of
// those. A proxy would reach its own machine instead, and the request
// (bearer token included) would cross the network in clear to get there.
bool is_loopback_host(std::string_view host);

// The proxy for `url`, or an empty text for a direct connection. A loopback
// host always goes direct (unless proxy_loopback is set). no_proxy is
// a comma-separated list of host names (matching the name and its
// subdomains, a leading '.' allowed) and IP addresses, each optionally with
// ":port", or "*" for every host.
std::string proxy_for(const ProxySettings& settings, const url::Url& url);

}  // namespace quorvi::relay
