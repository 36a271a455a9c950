// The relay's URL scope: glob patterns matched against whole normalised URLs.
#pragma once

#include <bitset>
#include <string>
#include <string_view>
#include <vector>

#include "result/result.h"

namespace quorvi::relay {

// Glob patterns over the whole URL text, case-sensitive: `*` matches any run
// of characters (also '/', '?', '#'), `?` any one character, "[...]" one
// character of a set ("[a-z]", negated by a leading '!' or '^'), and a
// backslash takes the next character literally. Matching works on bytes.
class UrlScope {
 public:
  // The error "scoped URL is not a valid glob pattern: `{pattern}`" for a
  // pattern that does not compile (e.g. an unclosed '[').
  static Result<UrlScope> compile(const std::vector<std::string>& patterns);

  // The scope of everything under a configured base URL: the URL is parsed
  // and normalised, a trailing '/' of its serialisation removed, glob
  // characters in it escaped (an IPv6 host's brackets), and "/*" appended
  // ("https://Notes.example.com" -> "https://notes.example.com/*").
  // An error when the base URL does not parse.
  static Result<UrlScope> for_base_url(std::string_view base_url);

  // True when `normalised_url` matches one of the patterns.
  bool allows(std::string_view normalised_url) const;

  // One compiled pattern element: a run of any bytes, or one byte of a set
  // (a literal and `?` are sets too).
  struct Token {
    bool any_run = false;
    std::bitset<256> accepts;
  };

 private:
  UrlScope() = default;

  struct Pattern {
    // The leading literal bytes, compared as text before any stepping.
    std::string prefix;
    std::vector<Token> rest;
  };
  std::vector<Pattern> patterns_;
};

// The pattern text for_base_url() compiles, for diagnostics and tests.
Result<std::string> scope_pattern_for_base_url(std::string_view base_url);

}  // namespace quorvi::relay
