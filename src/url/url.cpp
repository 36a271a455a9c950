// The URL Standard's basic URL parser (without state overrides) and the URL
// serialiser.
#include "url/url.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/ascii.h"
#include "text/utf8.h"
#include "url/parts.h"

namespace quorvi::url {
namespace {

using parts::append_encoded;
using parts::EncodeSet;

// Outside the range 0 to 255 that at() returns for bytes, so no input byte, not even 0xFF, can be
// taken for the end.
constexpr int kEof = -1;

// The parser's working form of a URL: host and query may be null, the path
// is a list of segments unless it is opaque.
struct UrlRecord {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::vector<std::string> path;
  // When set, `opaque` holds the path and `path` stays empty.
  bool opaque_path = false;
  std::string opaque;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return {};
}

bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// The parser's characters are bytes or kEof.
bool is_ascii_digit(int c) { return c >= 0 && text::is_ascii_digit(static_cast<char>(c)); }

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

// The drive letter must be a whole segment: "C:/x" and "C|" match, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char third = s[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

// The path encode set leaves "%" alone, so an escaped dot is still escaped when it reaches this
// test.
bool is_single_dot_segment(std::string_view s) {
  return s == "." || text::equals_ignoring_case(s, "%2e");
}

bool is_double_dot_segment(std::string_view s) {
  return s == ".." || text::equals_ignoring_case(s, ".%2e") ||
         text::equals_ignoring_case(s, "%2e.") || text::equals_ignoring_case(s, "%2e%2e");
}

// Removes the last segment, but keeps a lone drive letter of a file URL, so "/C:/.." stays on
// drive "C:". An empty path is left as it is.
void shorten_path(UrlRecord& url) {
  if (url.scheme == "file" && url.path.size() == 1 &&
      is_normalized_windows_drive_letter(url.path[0])) {
    return;
  }
  if (!url.path.empty()) url.path.pop_back();
}

// Removes leading and trailing C0 controls and spaces, and every tab and
// newline, after replacing invalid UTF-8.
std::string clean_input(std::string_view raw) {
  const std::string repaired = text::utf8_lossy(raw);
  // The ends are compared as unsigned bytes; where char is signed, UTF-8 bytes from 0x80 up would
  // be negative and trimmed as if they were controls.
  std::string_view view = repaired;
  while (!view.empty() && static_cast<unsigned char>(view.front()) <= 0x20) view.remove_prefix(1);
  while (!view.empty() && static_cast<unsigned char>(view.back()) <= 0x20) view.remove_suffix(1);
  std::string out;
  out.reserve(view.size());
  for (char c : view) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

// Undoes url_from_record, so that a parsed URL can serve as a base. "/a/b" splits into "a" and
// "b", and "/" into one empty segment, which is written back as "/".
UrlRecord record_from_url(const Url& url) {
  UrlRecord record;
  record.scheme = url.scheme;
  record.username = url.username;
  record.password = url.password;
  if (url.has_host) record.host = url.host;
  record.port = url.port;
  record.opaque_path = url.opaque_path;
  if (url.opaque_path) {
    record.opaque = url.path;
  } else if (!url.path.empty()) {
    std::string_view rest = url.path;
    rest.remove_prefix(1);  // the path always starts with '/'
    while (true) {
      const std::size_t slash = rest.find('/');
      record.path.emplace_back(rest.substr(0, slash));
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
  }
  if (url.has_query) record.query = url.query;
  if (url.has_fragment) record.fragment = url.fragment;
  return record;
}

Url url_from_record(UrlRecord&& record) {
  Url url;
  url.scheme = std::move(record.scheme);
  url.username = std::move(record.username);
  url.password = std::move(record.password);
  url.has_host = record.host.has_value();
  url.host = record.host.value_or("");
  url.port = record.port;
  url.opaque_path = record.opaque_path;
  if (record.opaque_path) {
    url.path = std::move(record.opaque);
  } else {
    for (const std::string& segment : record.path) {
      url.path.push_back('/');
      url.path += segment;
    }
  }
  url.has_query = record.query.has_value();
  url.query = record.query.value_or("");
  url.has_fragment = record.fragment.has_value();
  url.fragment = record.fragment.value_or("");
  url.href = serialize_url(url);
  return url;
}

// Runs a state machine over the input, one byte or kEof per step. step() acts on state_ and may
// move pointer_; run() then advances it by one, so `--pointer_` hands the same character to the
// next state and `++pointer_` skips one. buffer_ gathers text for the current state and is emptied
// before the next, apart from a drive letter found by file_host. The flags and url_ are not reset,
// so an object serves for one run.
class Parser {
 public:
  // The base is copied into a record, so `base` need not outlive the call; with null, relative
  // input fails.
  Parser(std::string input, const Url* base)
      : input_(std::move(input)),
        base_(base ? std::optional(record_from_url(*base)) : std::nullopt) {}

  Result<Url> run();

 private:
  int at(std::ptrdiff_t i) const {
    return i >= 0 && static_cast<std::size_t>(i) < input_.size()
               ? static_cast<unsigned char>(input_[static_cast<std::size_t>(i)])
               : kEof;
  }
  // The input after the current character.
  std::string_view remaining() const {
    const auto next = static_cast<std::size_t>(pointer_ + 1);
    return next < input_.size() ? std::string_view(input_).substr(next) : std::string_view();
  }
  // The input from the current character on.
  std::string_view from_pointer() const {
    const auto here = static_cast<std::size_t>(pointer_);
    return here < input_.size() ? std::string_view(input_).substr(here) : std::string_view();
  }
  bool is_special() const { return is_special_scheme(url_.scheme); }
  bool ends_authority(int c) const {
    return c == kEof || c == '/' || c == '?' || c == '#' || (is_special() && c == '\\');
  }

  // Each step returns an error to stop, or success to go on.
  Result<void> step(int c);
  Result<void> host_step(int c);
  Result<void> path_step(int c);

  std::string input_;
  std::optional<UrlRecord> base_;
  UrlRecord url_;
  State state_ = State::scheme_start;
  std::string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  std::ptrdiff_t pointer_ = 0;
};

Result<Url> Parser::run() {
  for (pointer_ = 0;; ++pointer_) {
    const int c = at(pointer_);
    if (auto stepped = step(c); !stepped) return std::move(stepped).error();
    // Tested after the step because the end of input is a step of its own, in which states flush
    // their buffer. A state that passes kEof on with `--pointer_` leaves the pointer below the
    // size, and the loop runs again for the next state.
    if (pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) break;
  }
  return url_from_record(std::move(url_));
}

Result<void> Parser::step(int c) {
  switch (state_) {
    case State::scheme_start:
      if (is_ascii_alpha(c)) {
        buffer_.push_back(text::ascii_lower(static_cast<char>(c)));
        state_ = State::scheme;
      } else {
        state_ = State::no_scheme;
        --pointer_;
      }
      return {};

    case State::scheme:
      if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
        buffer_.push_back(text::ascii_lower(static_cast<char>(c)));
      } else if (c == ':') {
        url_.scheme = std::move(buffer_);
        buffer_.clear();
        if (url_.scheme == "file") {
          state_ = State::file;
        } else if (is_special() && base_ && base_->scheme == url_.scheme) {
          state_ = State::special_relative_or_authority;
        } else if (is_special()) {
          state_ = State::special_authority_slashes;
        } else if (remaining().starts_with('/')) {
          state_ = State::path_or_authority;
          ++pointer_;
        } else {
          url_.opaque_path = true;
          state_ = State::opaque_path;
        }
      } else {
        // Not a scheme after all: start over as a relative reference.
        buffer_.clear();
        state_ = State::no_scheme;
        // The loop's increment makes this 0, so "a/b" is read again from its first character.
        pointer_ = -1;
      }
      return {};

    case State::no_scheme:
      if (!base_) return Error{"relative URL without a base"};
      // Against an opaque path nothing but a fragment can be resolved: with the base "foo:x", "#f"
      // gives "foo:x#f" and "y" fails.
      if (base_->opaque_path && c != '#') {
        return Error{"relative URL with a cannot-be-a-base base"};
      }
      if (base_->opaque_path) {
        url_.scheme = base_->scheme;
        url_.opaque_path = true;
        url_.opaque = base_->opaque;
        url_.query = base_->query;
        url_.fragment = "";
        state_ = State::fragment;
      } else if (base_->scheme != "file") {
        state_ = State::relative;
        --pointer_;
      } else {
        state_ = State::file;
        --pointer_;
      }
      return {};

    case State::special_relative_or_authority:
      if (c == '/' && remaining().starts_with('/')) {
        state_ = State::special_authority_ignore_slashes;
        ++pointer_;
      } else {
        state_ = State::relative;
        --pointer_;
      }
      return {};

    case State::path_or_authority:
      if (c == '/') {
        state_ = State::authority;
      } else {
        state_ = State::path;
        --pointer_;
      }
      return {};

    case State::relative:
      // Set first, because is_special() reads it. A base exists here, since both states that lead
      // to this one have tested for it.
      url_.scheme = base_->scheme;
      if (c == '/' || (is_special() && c == '\\')) {
        state_ = State::relative_slash;
      } else {
        url_.username = base_->username;
        url_.password = base_->password;
        url_.host = base_->host;
        url_.port = base_->port;
        url_.path = base_->path;
        url_.query = base_->query;
        // How the input goes on decides what is kept of the base. For a base ending in "/a/b?q",
        // empty input keeps path and query, "?x" replaces the query, "#f" keeps both, and "c"
        // drops the query and the last segment, giving "/a/c".
        if (c == '?') {
          url_.query = "";
          state_ = State::query;
        } else if (c == '#') {
          url_.fragment = "";
          state_ = State::fragment;
        } else if (c != kEof) {
          url_.query.reset();
          shorten_path(url_);
          state_ = State::path;
          --pointer_;
        }
      }
      return {};

    case State::relative_slash:
      if (is_special() && (c == '/' || c == '\\')) {
        state_ = State::special_authority_ignore_slashes;
      } else if (c == '/') {
        state_ = State::authority;
      } else {
        url_.username = base_->username;
        url_.password = base_->password;
        url_.host = base_->host;
        url_.port = base_->port;
        state_ = State::path;
        --pointer_;
      }
      return {};

    case State::special_authority_slashes:
      state_ = State::special_authority_ignore_slashes;
      if (c == '/' && remaining().starts_with('/')) {
        ++pointer_;
      } else {
        --pointer_;
      }
      return {};

    case State::special_authority_ignore_slashes:
      if (c != '/' && c != '\\') {
        state_ = State::authority;
        --pointer_;
      }
      return {};

    case State::authority:
      if (c == '@') {
        // Another "@" shows that the one before belonged to the user info, so that one is put back
        // in escaped form: "a@b@h" gives the user name "a%40b" and the host "h".
        if (at_sign_seen_) buffer_.insert(0, "%40");
        at_sign_seen_ = true;
        for (char b : buffer_) {
          // The first colon ends the user name and is dropped; later ones belong to the password
          // and are encoded as "%3A".
          if (b == ':' && !password_token_seen_) {
            password_token_seen_ = true;
            continue;
          }
          append_encoded(password_token_seen_ ? url_.password : url_.username,
                         static_cast<unsigned char>(b), EncodeSet::userinfo);
        }
        buffer_.clear();
      } else if (ends_authority(c)) {
        // User info without a host fails for non-special schemes too, though they may otherwise
        // have an empty host.
        if (at_sign_seen_ && buffer_.empty()) return Error{"empty host"};
        pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
        buffer_.clear();
        state_ = State::host;
      } else {
        buffer_.push_back(static_cast<char>(c));
      }
      return {};

    case State::host:
      return host_step(c);

    case State::port:
      if (is_ascii_digit(c)) {
        buffer_.push_back(static_cast<char>(c));
      } else if (ends_authority(c)) {
        if (!buffer_.empty()) {
          unsigned long port = 0;
          for (char digit : buffer_) {
            port = port * 10 + static_cast<unsigned long>(digit - '0');
            // Tested after each digit, so a long run fails before `port` can overflow, while any
            // number of leading zeros is accepted.
            if (port > 65535) return Error{"invalid port number"};
          }
          const auto value = static_cast<std::uint16_t>(port);
          if (default_port(url_.scheme) == value) {
            url_.port.reset();
          } else {
            url_.port = value;
          }
          buffer_.clear();
        }
        state_ = State::path_start;
        --pointer_;
      } else {
        return Error{"invalid port number"};
      }
      return {};

    case State::file:
      url_.scheme = "file";
      // Present but empty, so that the URL is written with "//".
      url_.host = "";
      if (c == '/' || c == '\\') {
        state_ = State::file_slash;
      } else if (base_ && base_->scheme == "file") {
        url_.host = base_->host;
        url_.path = base_->path;
        url_.query = base_->query;
        if (c == '?') {
          url_.query = "";
          state_ = State::query;
        } else if (c == '#') {
          url_.fragment = "";
          state_ = State::fragment;
        } else if (c != kEof) {
          url_.query.reset();
          // A drive letter replaces the base path as a whole: "file:D:/x" against the path "/C:/a"
          // must give "/D:/x" and not "/C:/D:/x".
          if (!starts_with_windows_drive_letter(from_pointer())) {
            shorten_path(url_);
          } else {
            url_.path.clear();
          }
          state_ = State::path;
          --pointer_;
        }
      } else {
        state_ = State::path;
        --pointer_;
      }
      return {};

    case State::file_slash:
      if (c == '/' || c == '\\') {
        state_ = State::file_host;
      } else {
        if (base_ && base_->scheme == "file") {
          url_.host = base_->host;
          // A path from the root stays on the base's drive: "/x" against "/C:/a" gives "/C:/x",
          // while "/D:/x" changes the drive.
          if (!starts_with_windows_drive_letter(from_pointer()) && !base_->path.empty() &&
              is_normalized_windows_drive_letter(base_->path[0])) {
            url_.path.push_back(base_->path[0]);
          }
        }
        state_ = State::path;
        --pointer_;
      }
      return {};

    case State::file_host:
      if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
        --pointer_;
        if (is_windows_drive_letter(buffer_)) {
          // The buffer is kept: it becomes the first path segment.
          state_ = State::path;
        } else if (buffer_.empty()) {
          url_.host = "";
          state_ = State::path_start;
        } else {
          auto host = parts::parse_host(buffer_, !is_special());
          if (!host) return std::move(host).error();
          url_.host = *host == "localhost" ? std::string() : std::move(host).value();
          buffer_.clear();
          state_ = State::path_start;
        }
      } else {
        buffer_.push_back(static_cast<char>(c));
      }
      return {};

    case State::path_start:
      if (is_special()) {
        state_ = State::path;
        if (c != '/' && c != '\\') --pointer_;
      } else if (c == '?') {
        url_.query = "";
        state_ = State::query;
      } else if (c == '#') {
        url_.fragment = "";
        state_ = State::fragment;
      } else if (c != kEof) {
        state_ = State::path;
        if (c != '/') --pointer_;
      }
      return {};

    case State::path:
      return path_step(c);

    case State::opaque_path:
      if (c == '?') {
        url_.query = "";
        state_ = State::query;
      } else if (c == '#') {
        url_.fragment = "";
        state_ = State::fragment;
      } else if (c == ' ') {
        // A space right before the query or fragment would be lost to
        // trimming when that part is later removed, so it is encoded.
        const std::string_view rest = remaining();
        url_.opaque += (rest.starts_with('?') || rest.starts_with('#')) ? "%20" : " ";
      } else if (c != kEof) {
        append_encoded(url_.opaque, static_cast<unsigned char>(c), EncodeSet::c0_control);
      }
      return {};

    case State::query:
      // `query` holds a value by now, because the states that lead here set it to "" first; the
      // same is true of `fragment` in the next state.
      if (c == '#' || c == kEof) {
        const EncodeSet set = is_special() ? EncodeSet::special_query : EncodeSet::query;
        for (char b : buffer_) append_encoded(*url_.query, static_cast<unsigned char>(b), set);
        buffer_.clear();
        if (c == '#') {
          url_.fragment = "";
          state_ = State::fragment;
        }
      } else {
        buffer_.push_back(static_cast<char>(c));
      }
      return {};

    case State::fragment:
      if (c != kEof) {
        append_encoded(*url_.fragment, static_cast<unsigned char>(c), EncodeSet::fragment);
      }
      return {};
  }
  return {};
}

Result<void> Parser::host_step(int c) {
  // Inside brackets a colon is part of an IPv6 address, so "[::1]:80" is split at the colon after
  // the bracket.
  if (c == ':' && !inside_brackets_) {
    if (buffer_.empty()) return Error{"empty host"};
    auto host = parts::parse_host(buffer_, !is_special());
    if (!host) return std::move(host).error();
    url_.host = std::move(host).value();
    buffer_.clear();
    state_ = State::port;
  } else if (ends_authority(c)) {
    --pointer_;
    if (is_special() && buffer_.empty()) return Error{"empty host"};
    auto host = parts::parse_host(buffer_, !is_special());
    if (!host) return std::move(host).error();
    url_.host = std::move(host).value();
    buffer_.clear();
    state_ = State::path_start;
  } else {
    if (c == '[') inside_brackets_ = true;
    if (c == ']') inside_brackets_ = false;
    buffer_.push_back(static_cast<char>(c));
  }
  return {};
}

Result<void> Parser::path_step(int c) {
  const bool slash = c == '/' || (is_special() && c == '\\');
  if (c == kEof || slash || c == '?' || c == '#') {
    // Dot segments are resolved as soon as they are complete. One that ends the path leaves an
    // empty segment, so "/a/b/.." gives "/a/"; before a slash nothing is added, as the next
    // segment follows: "/a/b/../c" gives "/a/c".
    if (is_double_dot_segment(buffer_)) {
      shorten_path(url_);
      if (!slash) url_.path.emplace_back();
    } else if (is_single_dot_segment(buffer_) && !slash) {
      url_.path.emplace_back();
    } else if (!is_single_dot_segment(buffer_)) {
      if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_)) {
        // "C|" at the front of a file path is stored as "C:", the form that shorten_path
        // recognises.
        buffer_[1] = ':';
      }
      url_.path.push_back(buffer_);
    }
    buffer_.clear();
    if (c == '?') {
      url_.query = "";
      state_ = State::query;
    } else if (c == '#') {
      url_.fragment = "";
      state_ = State::fragment;
    }
  } else {
    append_encoded(buffer_, static_cast<unsigned char>(c), EncodeSet::path);
  }
  return {};
}

}  // namespace

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// Cleaning comes first, so the parser sees valid UTF-8 without tabs or line breaks, and its
// positions refer to the cleaned text.
Result<Url> parse_url(std::string_view input, const Url* base) {
  return Parser(clean_input(input), base).run();
}

std::string serialize_url(const Url& url, bool exclude_fragment) {
  std::string out = url.scheme + ":";
  if (url.has_host) {
    out += "//";
    // A password without a user name still needs this part, written ":p@".
    if (!url.username.empty() || !url.password.empty()) {
      out += url.username;
      if (!url.password.empty()) out += ":" + url.password;
      out += "@";
    }
    out += url.host;
    if (url.port) out += ":" + std::to_string(*url.port);
  } else if (!url.opaque_path && url.path.starts_with("//")) {
    // Keeps "/.//x" from reading back as a URL with a host.
    out += "/.";
  }
  out += url.path;
  // The flag decides, not the text: a URL that ends in "?" keeps it though the query is empty.
  if (url.has_query) out += "?" + url.query;
  if (url.has_fragment && !exclude_fragment) out += "#" + url.fragment;
  return out;
}

std::string origin_of(const Url& url) {
  if (url.scheme == "blob") {
    const auto inner = parse_url(url.path);
    // The inner URL must be http or https, so the recursion goes one level deep, and a "blob:"
    // inside a "blob:" gives "null".
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return origin_of(*inner);
    return "null";
  }
  if (!is_special_scheme(url.scheme) || url.scheme == "file") return "null";
  std::string out = url.scheme + "://" + url.host;
  if (url.port) out += ":" + std::to_string(*url.port);
  return out;
}

// Adding the pair "q", "a b&c" to the query "x=1" gives "x=1&q=a+b%26c". An empty list leaves the
// URL untouched, without a bare "?".
void append_query_pairs(Url& url, const std::vector<std::pair<std::string, std::string>>& pairs) {
  if (pairs.empty()) return;
  for (const auto& [name, value] : pairs) {
    if (!url.query.empty()) url.query.push_back('&');
    url.query += form_urlencode(name);
    url.query.push_back('=');
    url.query += form_urlencode(value);
  }
  url.has_query = true;
  // `href` is a stored serialisation and would still show the old query without this.
  url.href = serialize_url(url);
}

}  // namespace quorvi::url
