/*
 * Decides whether the name in a Host header belongs to this service. The constructor collects
 * lower-case names from the listen address and the public URL; allows() brings the header into the
 * same form through host_name() and looks for an equal entry, then falls back to the IP literal
 * rule. The comparison is exact, so a change to the form on one side must be made on the other.
 */
#include "host_allow_list.h"

#include <arpa/inet.h>

#include <algorithm>
#include <optional>

namespace notesvc {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The host part of "name:port", "[v6]:port", "name" or "[v6]", lower case,
// without brackets or one trailing dot; nothing when malformed.
std::optional<std::string> host_name(std::string_view authority) {
  std::string_view host;
  if (authority.starts_with("[")) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view rest = authority.substr(close + 1);
    // After the bracket a port may follow or nothing: "[::1]:80" gives "::1", while "[::1]x" is
    // malformed.
    if (!rest.empty() && !rest.starts_with(":")) return std::nullopt;
    host = authority.substr(1, close - 1);
  } else {
    // Without a colon, find() gives npos and substr() takes the whole text. A bare "::1" is cut at
    // its first colon, comes out empty and is refused.
    host = authority.substr(0, authority.find(':'));
  }
  if (host.ends_with(".")) host.remove_suffix(1);
  if (host.empty()) return std::nullopt;
  return lower(host);
}

bool is_ip_literal(const std::string& host) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

bool is_loopback(const std::string& host) {
  return host == "localhost" || host == "::1" || host.starts_with("127.");
}

}  // namespace

HostAllowList::HostAllowList(std::string_view listen_host, std::string_view public_url) {
  std::string listen = lower(listen_host);
  if (listen.starts_with("[") && listen.ends_with("]"))
    listen = listen.substr(1, listen.size() - 2);
  const bool wildcard = listen.empty() || listen == "0.0.0.0" || listen == "::";
  if (wildcard) {
    any_ip_literal_ = true;
  } else {
    names_.push_back(listen);
  }
  if (wildcard || is_loopback(listen)) {
    names_.insert(names_.end(), {"localhost", "127.0.0.1", "::1"});
  }
  if (const auto scheme_end = public_url.find("://"); scheme_end != std::string_view::npos) {
    if (auto host = host_name(public_url.substr(scheme_end + 3))) names_.push_back(*host);
  }
}

bool HostAllowList::allows(std::string_view host) const {
  const auto name = host_name(host);
  if (!name) return false;
  if (std::find(names_.begin(), names_.end(), *name) != names_.end()) return true;
  return any_ip_literal_ && is_ip_literal(*name);
}

}  // namespace notesvc
