// Parses the input as a URL, alone and against a base, and checks it
// against the service scope, as the relay does with a request URL. Besides
// "no crash": a parsed URL's href re-parses to itself, its components
// serialise back to it, and the scope decides the same for the re-parsed
// text; a base URL's own scope allows what lies under it; a glob pattern
// either compiles or is refused with an error.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "relay/scope.h"
#include "url/url.h"

namespace {

using quorvi::relay::UrlScope;
using quorvi::url::parse_url;
using quorvi::url::Url;

void check(bool condition, const char* what, std::string_view input) {
  if (condition) return;
  std::fprintf(stderr, "property violated: %s\ninput: %.*s\n", what, static_cast<int>(input.size()),
               input.data());
  std::abort();
}

const Url& service_base() {
  static const Url base = parse_url("https://notes.example.com/api/v1/notes?page=2#top").value();
  return base;
}

// The scopes the host builds: a TLS service and a loopback one.
bool in_scope(std::string_view url) {
  static const UrlScope https = UrlScope::for_base_url("https://notes.example.com").value();
  static const UrlScope loopback = UrlScope::for_base_url("http://[::1]:7345").value();
  return https.allows(url) || loopback.allows(url);
}

void check_parsed(const Url& url, std::string_view input) {
  check(quorvi::url::serialize_url(url) == url.href, "components serialise differently", input);
  const auto again = parse_url(url.href);
  check(again.ok(), "href does not re-parse", input);
  const Url* reparsed = &*again;
  check(reparsed->href == url.href, "href re-parses to a different URL", input);
  check(in_scope(reparsed->href) == in_scope(url.href), "scope differs after re-parsing", input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const auto parsed = parse_url(input);
  if (parsed) check_parsed(*parsed, input);
  const auto relative = parse_url(input, &service_base());
  if (relative) check_parsed(*relative, input);

  // The input as the configured service base URL.
  if (parsed) {
    std::string under = quorvi::url::serialize_url(*parsed, /*exclude_fragment=*/true);
    if (under.ends_with('/')) under.pop_back();
    under += "/notes";
    const auto base_scope = UrlScope::for_base_url(input);
    check(base_scope.ok(), "a parsed base URL gives no scope", input);
    check(base_scope->allows(under), "base scope refuses its own path", input);
  }

  // The input as a glob pattern: it compiles, or is refused with an error;
  // that is all.
  if (const auto scope = UrlScope::compile({std::string(input)})) {
    (void)scope->allows(input);
    (void)scope->allows("https://notes.example.com/api/v1/notes");
  }
  return 0;
}
