#include "relay/proxy_settings.h"

#include <cstdlib>
#include <string_view>

namespace quorvi::relay {
namespace {

std::string lookup(const char* lower, const char* upper) {
  for (const char* name : {lower, upper}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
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

bool bypasses_proxy(std::string_view no_proxy, std::string_view url_host) {
  const std::string host = ascii_lower(strip_brackets(url_host));
  while (!no_proxy.empty()) {
    const std::size_t comma = no_proxy.find(',');
    std::string_view entry = trim(no_proxy.substr(0, comma));
    if (entry == "*") return true;
    while (entry.starts_with('.')) entry.remove_prefix(1);
    const std::string name = ascii_lower(strip_brackets(entry));
    if (!name.empty() &&
        (host == name || (host.size() > name.size() && host.ends_with("." + name)))) {
      return true;
    }
    if (comma == std::string_view::npos) break;
    no_proxy.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

ProxySettings read_proxy_environment() {
  return ProxySettings{lookup("http_proxy", "HTTP_PROXY"), lookup("https_proxy", "HTTPS_PROXY"),
                       lookup("no_proxy", "NO_PROXY")};
}

std::string proxy_for(const ProxySettings& settings, const Url& url) {
  const std::string& proxy = url.scheme == "https" ? settings.https_proxy : settings.http_proxy;
  if (proxy.empty() || bypasses_proxy(settings.no_proxy, url.host)) return {};
  return proxy;
}

}  // namespace quorvi::relay
