// Parses the input as a URL, alone and against a base, and checks it
// against the service scope, as the relay does with a request URL. Besides
// "no crash": a parsed URL's href re-parses to itself, its components
// serialise back to it, and the scope decides the same for the re-parsed
// text; a base URL's own scope allows what lies under it; a glob pattern
// either compiles or is refused with std::invalid_argument.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include "relay/scope.h"
#include "relay/url.h"

namespace {

using quorvi::relay::parse_url;
using quorvi::relay::Url;
using quorvi::relay::UrlScope;

void check(bool condition, const char* what, std::string_view input) {
  if (condition) return;
  std::fprintf(stderr, "property violated: %s\ninput: %.*s\n", what, static_cast<int>(input.size()),
               input.data());
  std::abort();
}

const Url& service_base() {
  static const Url base =
      std::get<Url>(parse_url("https://notes.example.com/api/v1/notes?page=2#top"));
  return base;
}

// The scopes the host builds: a TLS service and a loopback one.
bool in_scope(std::string_view url) {
  static const UrlScope https = UrlScope::for_base_url("https://notes.example.com");
  static const UrlScope loopback = UrlScope::for_base_url("http://[::1]:7345");
  return https.allows(url) || loopback.allows(url);
}

void check_parsed(const Url& url, std::string_view input) {
  check(quorvi::relay::serialize_url(url) == url.href, "components serialise differently", input);
  const auto again = parse_url(url.href);
  const auto* reparsed = std::get_if<Url>(&again);
  check(reparsed != nullptr, "href does not re-parse", input);
  check(reparsed->href == url.href, "href re-parses to a different URL", input);
  check(in_scope(reparsed->href) == in_scope(url.href), "scope differs after re-parsing", input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const auto parsed = parse_url(input);
  if (const auto* url = std::get_if<Url>(&parsed)) check_parsed(*url, input);
  const auto relative = parse_url(input, &service_base());
  if (const auto* url = std::get_if<Url>(&relative)) check_parsed(*url, input);

  // The input as the configured service base URL.
  if (const auto* url = std::get_if<Url>(&parsed)) {
    std::string under = quorvi::relay::serialize_url(*url, /*exclude_fragment=*/true);
    if (under.ends_with('/')) under.pop_back();
    under += "/notes";
    check(UrlScope::for_base_url(input).allows(under), "base scope refuses its own path", input);
  }

  // The input as a glob pattern.
  try {
    const UrlScope scope({std::string(input)});
    (void)scope.allows(input);
    (void)scope.allows("https://notes.example.com/api/v1/notes");
  } catch (const std::invalid_argument&) {
    // A pattern that does not compile is refused; that is all.
  }
  return 0;
}
