// URL parsing and serialisation after the WHATWG URL Standard, for the
// relay's request URLs, redirect targets and scope base URLs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result/result.h"

namespace quorvi::url {

// A parsed URL. Every component is stored in its serialised (percent-encoded)
// form; `href` is the whole serialisation and is kept in step by the helpers
// below.
struct Url {
  std::string href;
  std::string scheme;  // lower case, without ':'
  std::string username, password;
  std::string host;                   // serialised host, IPv6 in brackets; see has_host
  std::optional<std::uint16_t> port;  // absent when default for the scheme
  std::string path;                   // serialised path ("/a/b"), or the opaque path
  std::string query;                  // without '?'; see has_query
  bool has_query = false;
  std::string fragment;  // without '#'; see has_fragment
  bool has_fragment = false;
  // A null host (e.g. "mailto:x") differs from an empty one ("file:///x").
  bool has_host = false;
  // "mailto:x" and similar have a single opaque path string, not segments.
  bool opaque_path = false;
};

// Parses `input` (UTF-8; invalid sequences count as U+FFFD), absolute or
// relative to `base`. The error's text is the reason, e.g. "relative URL
// without a base".
Result<Url> parse_url(std::string_view input, const Url* base = nullptr);

// The serialisation of `url` from its components; with exclude_fragment the
// '#...' part is left out.
std::string serialize_url(const Url& url, bool exclude_fragment = false);

// True for http, https, ws, wss, ftp and file.
bool is_special_scheme(std::string_view scheme);

// The ASCII serialisation of the URL's origin ("https://host:port"), or
// "null" for an opaque origin.
std::string origin_of(const Url& url);

// application/x-www-form-urlencoded byte serialisation of one name or value:
// ' ' becomes '+', alphanumerics and "*-._" stay, every other byte is %XX.
std::string form_urlencode(std::string_view text);

// Appends "name=value" pairs, form-encoded and joined by '&', to the URL's
// query (creating it when absent) and updates href. No pairs, no change.
void append_query_pairs(Url& url, const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace quorvi::url
