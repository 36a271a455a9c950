#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace notesvc {

// An IP address in its one canonical text form (an IPv4-mapped IPv6 address
// as plain IPv4); nothing when `text` is not an IP address.
std::optional<std::string> canonical_ip(std::string_view text);

// The unit one client is counted in: an IPv4 address as it is, an IPv6
// address by its /64 prefix, since one subscriber commonly holds a whole /64.
// Text that is not an IP address is its own group.
std::string address_group(std::string_view address);

// The wider unit a provider hands one site: an IPv6 address by its /48
// prefix, an IPv4 address as it is. One client may rotate through a whole
// /48, so limits per client are also kept per block.
std::string address_block(std::string_view address);

// The addresses of the reverse proxies whose X-Forwarded-For is believed.
class TrustedProxies {
 public:
  TrustedProxies() = default;
  // Throws std::invalid_argument for an entry that is not an IP address.
  explicit TrustedProxies(const std::vector<std::string>& addresses);

  bool empty() const { return addresses_.empty(); }
  bool contains(std::string_view address) const;

  // The client a request comes from. `peer` is the connection's address;
  // `forwarded_for` the X-Forwarded-For headers in the order received. Only a
  // trusted peer may name another client: the right-most address that is not
  // itself a trusted proxy, as every proxy appends the address it was reached
  // from and only the right-most ones were written by proxies we trust.
  std::string client_of(const std::string& peer,
                        const std::vector<std::string>& forwarded_for) const;

 private:
  std::vector<std::string> addresses_;  // canonical
};

}  // namespace notesvc
