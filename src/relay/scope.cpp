// Glob patterns for the relay's URL scope, matched by stepping a set of
// pattern positions through the text (no backtracking).
#include "relay/scope.h"

#include <string>
#include <string_view>
#include <vector>

#include "url/url.h"

namespace quorvi::relay {
namespace {

using Token = UrlScope::Token;

Error invalid_pattern(std::string_view pattern) {
  return Error{"scoped URL is not a valid glob pattern: `" + std::string(pattern) + "`"};
}

unsigned char byte_at(std::string_view text, std::size_t i) {
  return static_cast<unsigned char>(text[i]);
}

// Reads one set member starting at `i` (a backslash escapes the next byte)
// and advances `i` past it.
Result<unsigned char> read_set_member(std::string_view pattern, std::size_t& i) {
  if (pattern[i] == '\\') {
    if (i + 1 >= pattern.size()) return invalid_pattern(pattern);
    ++i;
  }
  return byte_at(pattern, i++);
}

// Compiles "[...]" starting at `i` (on the '['); leaves `i` past the ']'.
Result<Token> compile_set(std::string_view pattern, std::size_t& i) {
  Token token;
  ++i;
  bool negated = false;
  if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
    negated = true;
    ++i;
  }
  bool first = true;
  while (true) {
    if (i >= pattern.size()) return invalid_pattern(pattern);
    // A ']' right after the opening is a member, not the end.
    if (pattern[i] == ']' && !first) {
      ++i;
      break;
    }
    first = false;
    const auto low = read_set_member(pattern, i);
    if (!low) return low.error();
    unsigned char high = *low;
    if (i + 1 < pattern.size() && pattern[i] == '-' && pattern[i + 1] != ']') {
      ++i;
      const auto range_end = read_set_member(pattern, i);
      if (!range_end) return range_end.error();
      high = *range_end;
      if (high < *low) return invalid_pattern(pattern);
    }
    for (unsigned b = *low; b <= high; ++b) token.accepts.set(b);
  }
  if (negated) token.accepts.flip();
  return token;
}

Result<std::vector<Token>> compile(std::string_view pattern) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (c == '*') {
      // Runs of '*' mean the same as one.
      if (tokens.empty() || !tokens.back().any_run) tokens.push_back(Token{true, {}});
      ++i;
    } else if (c == '?') {
      tokens.push_back(Token{false, std::bitset<256>().set()});
      ++i;
    } else if (c == '[') {
      auto set = compile_set(pattern, i);
      if (!set) return std::move(set).error();
      tokens.push_back(std::move(set).value());
    } else {
      if (c == '\\') {
        if (i + 1 >= pattern.size()) return invalid_pattern(pattern);
        ++i;
      }
      Token literal;
      literal.accepts.set(byte_at(pattern, i));
      tokens.push_back(literal);
      ++i;
    }
  }
  return tokens;
}

// Adds the positions reachable without consuming input: an any-run token
// may match nothing.
void close_over_empty_runs(const std::vector<Token>& tokens, std::vector<bool>& positions) {
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (positions[i] && tokens[i].any_run) positions[i + 1] = true;
  }
}

bool matches(const std::vector<Token>& tokens, std::string_view text) {
  std::vector<bool> current(tokens.size() + 1, false);
  std::vector<bool> next(tokens.size() + 1, false);
  current[0] = true;
  close_over_empty_runs(tokens, current);
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    std::fill(next.begin(), next.end(), false);
    bool any = false;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      if (!current[i]) continue;
      if (tokens[i].any_run) {
        next[i] = true;
        any = true;
      } else if (tokens[i].accepts.test(byte)) {
        next[i + 1] = true;
        any = true;
      }
    }
    if (!any) return false;
    close_over_empty_runs(tokens, next);
    std::swap(current, next);
  }
  return current[tokens.size()];
}

// The one byte a literal accepts.
char only_byte(const std::bitset<256>& accepts) {
  unsigned byte = 0;
  while (!accepts.test(byte)) ++byte;
  return static_cast<char>(byte);
}

std::string escape_glob(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace

Result<UrlScope> UrlScope::compile(const std::vector<std::string>& patterns) {
  UrlScope scope;
  scope.patterns_.reserve(patterns.size());
  for (const std::string& text : patterns) {
    Pattern pattern;
    auto compiled = relay::compile(text);
    if (!compiled) return std::move(compiled).error();
    std::vector<Token>& tokens = *compiled;
    auto literal_end = tokens.begin();
    while (literal_end != tokens.end() && !literal_end->any_run &&
           literal_end->accepts.count() == 1) {
      pattern.prefix.push_back(only_byte(literal_end->accepts));
      ++literal_end;
    }
    pattern.rest.assign(literal_end, tokens.end());
    scope.patterns_.push_back(std::move(pattern));
  }
  return scope;
}

bool UrlScope::allows(std::string_view normalised_url) const {
  for (const Pattern& pattern : patterns_) {
    if (!normalised_url.starts_with(pattern.prefix)) continue;
    const std::string_view rest = normalised_url.substr(pattern.prefix.size());
    // "base/*", the usual shape, needs no stepping at all.
    if (pattern.rest.size() == 1 && pattern.rest.front().any_run) return true;
    if (matches(pattern.rest, rest)) return true;
  }
  return false;
}

Result<std::string> scope_pattern_for_base_url(std::string_view base_url) {
  const auto parsed = url::parse_url(base_url);
  if (!parsed) {
    return Error{"invalid scope base URL `" + std::string(base_url) + "`: " + parsed.error().text};
  }
  std::string text = url::serialize_url(*parsed, /*exclude_fragment=*/true);
  if (text.ends_with('/')) text.pop_back();
  // The base is matched literally: an IPv6 host's brackets are not a set.
  return escape_glob(text) + "/*";
}

Result<UrlScope> UrlScope::for_base_url(std::string_view base_url) {
  auto pattern = scope_pattern_for_base_url(base_url);
  if (!pattern) return std::move(pattern).error();
  return compile({std::move(pattern).value()});
}

}  // namespace quorvi::relay
