/*
 * Reduces IP address text to one canonical spelling, so that plain string equality is enough to
 * match addresses. The grouping functions build on that form and zero the tail of an IPv6 address
 * to get a counting key. The proxy list stores its entries in the same form and reads the
 * forwarded hops from the right to find the client. Parsing and printing are left to inet_pton and
 * inet_ntop.
 */
#include "client_address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

namespace notesvc {
namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string ipv6_text(const in6_addr& address) {
  std::array<char, INET6_ADDRSTRLEN> text{};
  inet_ntop(AF_INET6, &address, text.data(), text.size());
  return text.data();
}

}  // namespace

std::optional<std::string> canonical_ip(std::string_view text) {
  text = trimmed(text);
  // Accepts the bracketed form too: "[::1]" is read as "::1". With a port behind it, as in
  // "[::1]:80", the text does not end in ']' and is refused below.
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    text = text.substr(1, text.size() - 2);
  }
  // inet_pton needs a terminated string, which a view cannot promise.
  const std::string input(text);
  in_addr v4{};
  if (inet_pton(AF_INET, input.c_str(), &v4) == 1) {
    std::array<char, INET_ADDRSTRLEN> out{};
    inet_ntop(AF_INET, &v4, out.data(), out.size());
    return std::string(out.data());
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, input.c_str(), &v6) != 1) return std::nullopt;
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    std::memcpy(&v4, &v6.s6_addr[12], 4);
    std::array<char, INET_ADDRSTRLEN> out{};
    inet_ntop(AF_INET, &v4, out.data(), out.size());
    return std::string(out.data());
  }
  return ipv6_text(v6);
}

namespace {

// An IPv6 address cut to its first `prefix_bytes` bytes, as "2001:db8::/48".
std::string ipv6_prefix(std::string_view address, std::size_t prefix_bytes) {
  const auto canonical = canonical_ip(address);
  if (!canonical) return std::string(address);
  in6_addr v6{};
  if (inet_pton(AF_INET6, canonical->c_str(), &v6) != 1) return *canonical;  // IPv4
  // With 8 bytes kept, "2001:db8:1:2:3::4" gives "2001:db8:1:2::/64"; with 6 it gives
  // "2001:db8:1::/48".
  std::fill(std::begin(v6.s6_addr) + static_cast<std::ptrdiff_t>(prefix_bytes),
            std::end(v6.s6_addr), 0);
  return ipv6_text(v6) + "/" + std::to_string(prefix_bytes * 8);
}

}  // namespace

std::string address_group(std::string_view address) { return ipv6_prefix(address, 8); }

std::string address_block(std::string_view address) { return ipv6_prefix(address, 6); }

TrustedProxies::TrustedProxies(const std::vector<std::string>& addresses) {
  for (const auto& address : addresses) {
    const auto canonical = canonical_ip(address);
    if (!canonical) throw std::invalid_argument(address + " is not an IP address");
    addresses_.push_back(*canonical);
  }
}

bool TrustedProxies::contains(std::string_view address) const {
  const auto canonical = canonical_ip(address);
  return canonical &&
         std::find(addresses_.begin(), addresses_.end(), *canonical) != addresses_.end();
}

std::string TrustedProxies::client_of(const std::string& peer,
                                      const std::vector<std::string>& forwarded_for) const {
  if (!contains(peer)) return peer;
  std::vector<std::string_view> hops;
  for (const auto& header : forwarded_for) {
    std::string_view rest(header);
    while (true) {
      const auto comma = rest.find(',');
      // Without a comma this takes all that is left. An empty header or element still yields an
      // empty hop, which the loop below treats as not an address.
      hops.push_back(trimmed(rest.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  std::string client = peer;
  for (auto hop = hops.rbegin(); hop != hops.rend(); ++hop) {
    const auto address = canonical_ip(*hop);
    // A hop our proxy wrote that is not an address: count the request
    // against the proxy itself rather than believe anything left of it.
    if (!address) return peer;
    client = *address;
    if (!contains(*address)) break;
  }
  return client;
}

}  // namespace notesvc
