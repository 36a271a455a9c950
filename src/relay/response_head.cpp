/*
 * Parses a response head as a small state machine fed one raw line at a time. A status line opens
 * a head and clears what an earlier one left, field lines add to it, and an empty line closes it
 * if the status is final. Once closed, further lines are only counted against the size limit. The
 * queries read the stored fields, whose names are already in lower case.
 */
#include "relay/response_head.h"

#include <algorithm>

#include "relay/errors.h"
#include "text/ascii.h"

namespace quorvi::relay {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view trim_whitespace(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Calls `each` with every trimmed, non-empty item of a comma-separated list.
template <typename Each>
void for_each_list_item(std::string_view list, Each each) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view item = trim_whitespace(list.substr(0, comma));
    // Empty items are dropped, so "gzip, ,br" gives two calls. Quotes have no meaning here: a
    // comma inside them splits too.
    if (!item.empty()) each(item);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
}

}  // namespace

Result<void> ResponseHead::add_line(std::string_view line) {
  // Counted before anything is cut or skipped, and not reset by a new status line, so a long
  // series of interim heads still reaches the limit.
  bytes_ += line.size();
  if (bytes_ > max_bytes_) return Error{failure::headers_too_large(max_bytes_)};
  // The line feed must go first, or the carriage return before it would not be at the end. A bare
  // line feed is accepted as well.
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);

  if (complete_) {
    // Trailers after a chunked body are not part of the head, whatever they
    // look like.
    return {};
  }
  if (line.starts_with("HTTP/")) return add_status_line(line);
  if (!seen_status_) return Error{std::string(failure::kInvalidStatusLine)};
  if (line.empty()) {
    // An interim (1xx) head is followed by the real one.
    complete_ = status_ >= 200;
    return {};
  }
  return add_field(line);
}

std::optional<std::uint64_t> ResponseHead::content_length() const {
  if (!content_length_) return std::nullopt;
  std::uint64_t length = 0;
  for (const char digit : *content_length_) {
    const auto value = static_cast<std::uint64_t>(digit - '0');
    // Tests for overflow before multiplying. At 1844674407370955161 a next digit of 5 still fits
    // and gives exactly 2^64 - 1, while a 6 saturates.
    if (length > (UINT64_MAX - value) / 10) return UINT64_MAX;
    length = length * 10 + value;
  }
  return length;
}

Result<void> ResponseHead::add_status_line(std::string_view line) {
  // HTTP/d.d SP 3DIGIT [SP reason]
  if (line.size() < 9 || !is_digit(line[5]) || line[6] != '.' || !is_digit(line[7]) ||
      line[8] != ' ') {
    return Error{std::string(failure::kInvalidStatusLine)};
  }
  std::string_view rest = line.substr(9);
  const std::size_t code_end = rest.find(' ');
  const std::string_view code = rest.substr(0, code_end);
  // Refusing a leading 0 keeps the status at 100 or above.
  if (code.size() != 3 || !std::all_of(code.begin(), code.end(), is_digit) || code[0] == '0') {
    return Error{std::string(failure::kInvalidStatusCode)};
  }
  if (code_end != std::string_view::npos && !is_valid_field_value(rest.substr(code_end + 1))) {
    return Error{std::string(failure::kInvalidStatusLine)};
  }
  seen_status_ = true;
  complete_ = false;
  status_ = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
  // Fields and length of an interim head must not leak into the final one, where they would use up
  // the field limit or contradict its content-length.
  fields_.clear();
  content_length_.reset();
  return {};
}

Result<void> ResponseHead::add_field(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return Error{std::string(failure::kInvalidHeader)};
  // A folded continuation line starts with white space and fails here too.
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = trim_whitespace(line.substr(colon + 1));
  // The name is not trimmed, so "Name : x" fails on the space before the colon.
  if (!is_token(name) || !is_valid_field_value(value))
    return Error{std::string(failure::kInvalidHeader)};
  if (fields_.size() >= max_fields_) return Error{std::string(failure::kInvalidHeader)};

  std::string lower_name = text::ascii_lower(name);
  if (lower_name == "content-length") {
    // Every listed length must be a number, and all must agree.
    bool valid = true;
    std::size_t items = 0;
    for_each_list_item(value, [&](std::string_view item) {
      ++items;
      // Compared as text with the previous item, also across repeated fields: "5, 5" agrees, while
      // "5, 6" and "5, 05" do not.
      if (!std::all_of(item.begin(), item.end(), is_digit) ||
          (content_length_ && *content_length_ != item)) {
        valid = false;
      }
      content_length_ = std::string(item);
    });
    // A value such as "," has no items and would otherwise pass as valid.
    if (!valid || items == 0) return Error{std::string(failure::kInvalidContentLength)};
  }
  fields_.emplace_back(std::move(lower_name), std::string(value));
  return {};
}

std::optional<std::string> ResponseHead::last_value(std::string_view lower_case_name) const {
  for (auto it = fields_.rbegin(); it != fields_.rend(); ++it) {
    // Searching from the back makes the last of several equal names win.
    if (it->first == lower_case_name) return it->second;
  }
  return std::nullopt;
}

bool ResponseHead::lists(std::string_view lower_case_name, std::string_view coding) const {
  bool found = false;
  for (const auto& [name, value] : fields_) {
    if (name != lower_case_name) continue;
    for_each_list_item(value, [&](std::string_view item) {
      // The whole item must match, so "gzip;q=1" does not count as "gzip".
      if (text::equals_ignoring_case(item, coding)) found = true;
    });
  }
  return found;
}

}  // namespace quorvi::relay
