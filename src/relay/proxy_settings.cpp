/*
 * Chooses between a proxy and a direct connection for one URL. The environment is first read into
 * a settings value; proxy_for then picks a candidate by scheme, lets no_proxy cancel it, and last
 * cancels it for loopback hosts. Nothing is kept between calls, so a changed variable counts from
 * the next read.
 */
#include "relay/proxy_settings.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "text/ascii.h"

namespace quorvi::relay {
namespace {

std::string lookup(const char* lower, const char* upper) {
  for (const char* name : {lower, upper}) {
    const char* value = std::getenv(name);
    // Copied into the result here, because a later change to the environment may invalidate the
    // pointer from getenv.
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string_view strip_brackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

std::uint16_t effective_port(const url::Url& url) {
  if (url.port) return *url.port;
  return url.scheme == "https" ? 443 : 80;
}

// One no_proxy entry: a host name (its subdomains too), an IP address, or
// either with ":port" to match that port only.
bool entry_matches(std::string_view entry, const url::Url& url) {
  while (entry.starts_with('.')) entry.remove_prefix(1);
  std::optional<std::string_view> port;
  const std::size_t colon = entry.rfind(':');
  const std::size_t bracket = entry.rfind(']');
  // Several colons without a leading bracket mean an IPv6 address, whose last group must not be
  // taken for a port: "::1" stays whole, while "[::1]:8080" splits after the bracket.
  const bool bare_ipv6 = !entry.starts_with('[') && entry.find(':') != colon;
  if (colon != std::string_view::npos && !bare_ipv6 &&
      (bracket == std::string_view::npos || colon > bracket)) {
    port = entry.substr(colon + 1);
    entry = entry.substr(0, colon);
  }
  // Compared as text against the port in effect, so "example.com:443" matches an https URL that
  // names no port.
  if (port && *port != std::to_string(effective_port(url))) return false;
  const std::string name = text::ascii_lower(strip_brackets(entry));
  const std::string host = text::ascii_lower(strip_brackets(url.host));
  // The added dot keeps "example.com" from matching "badexample.com". An entry such as ":443"
  // leaves an empty name and matches nothing.
  return !name.empty() &&
         (host == name || (host.size() > name.size() && host.ends_with("." + name)));
}

bool bypasses_proxy(std::string_view no_proxy, const url::Url& url) {
  while (!no_proxy.empty()) {
    const std::size_t comma = no_proxy.find(',');
    const std::string_view entry = trim(no_proxy.substr(0, comma));
    if (entry == "*" || (!entry.empty() && entry_matches(entry, url))) return true;
    // Needed to end the loop: npos + 1 wraps to 0, so the last entry would never be removed.
    if (comma == std::string_view::npos) break;
    no_proxy.remove_prefix(comma + 1);
  }
  return false;
}

// "a.b.c.d" with four decimal parts (the URL parser's form of any IPv4
// host): the first part.
std::optional<unsigned> ipv4_first_part(std::string_view host) {
  unsigned parts = 0;
  unsigned first = 0;
  while (true) {
    const std::size_t dot = host.find('.');
    const std::string_view part = host.substr(0, dot);
    // At most three digits, and nothing but digits, so std::stoul below can neither throw nor
    // overflow.
    if (part.empty() || part.size() > 3 ||
        part.find_first_not_of("0123456789") != std::string_view::npos) {
      return std::nullopt;
    }
    if (parts++ == 0) first = static_cast<unsigned>(std::stoul(std::string(part)));
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  if (parts != 4) return std::nullopt;
  return first;
}

bool is_local_ipv4_first_part(unsigned first) { return first == 127 || first == 0; }

}  // namespace

bool is_loopback_host(std::string_view host) {
  const std::string name = text::ascii_lower(host);
  std::string_view bare = name;
  if (bare.ends_with('.')) bare.remove_suffix(1);
  if (bare == "localhost" || bare.ends_with(".localhost")) return true;
  if (const auto first = ipv4_first_part(bare)) return is_local_ipv4_first_part(*first);
  if (!(host.starts_with('[') && host.ends_with(']'))) return false;
  const std::string_view address = strip_brackets(name);
  if (address == "::1" || address == "::") return true;
  // IPv4-mapped, which the URL parser writes in hex: [::ffff:7f00:1].
  constexpr std::string_view kMapped = "::ffff:";
  if (!address.starts_with(kMapped)) return false;
  const std::string_view rest = address.substr(kMapped.size());
  if (const auto first = ipv4_first_part(rest)) return is_local_ipv4_first_part(*first);
  const std::string_view high = rest.substr(0, rest.find(':'));
  if (high.empty() || high.size() > 4 || rest.find(':') == std::string_view::npos ||
      high.find_first_not_of("0123456789abcdef") != std::string_view::npos) {
    return false;
  }
  // The group holds the first two IPv4 parts: "7f00" shifted right by 8 gives 0x7f, 127. Leading
  // zeros may be absent, so "1" means 0x0001 and gives 0, which is local too.
  return is_local_ipv4_first_part(
      static_cast<unsigned>(std::stoul(std::string(high), nullptr, 16)) >> 8);
}

ProxySettings read_proxy_environment() {
  return ProxySettings{lookup("http_proxy", "HTTP_PROXY"), lookup("https_proxy", "HTTPS_PROXY"),
                       lookup("no_proxy", "NO_PROXY")};
}

std::string proxy_for(const ProxySettings& settings, const url::Url& url) {
  const std::string& proxy = url.scheme == "https" ? settings.https_proxy : settings.http_proxy;
  // no_proxy is applied before the loopback rule, so it still forces a direct connection when
  // proxy_loopback is set.
  if (proxy.empty() || bypasses_proxy(settings.no_proxy, url)) return {};
  if (!settings.proxy_loopback && is_loopback_host(url.host)) return {};
  return proxy;
}

}  // namespace quorvi::relay
