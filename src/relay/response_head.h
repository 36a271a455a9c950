// Status line and header fields of a response, checked line by line as
// they arrive.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "relay/request_record.h"

namespace quorvi::relay {

class ResponseHead {
 public:
  explicit ResponseHead(std::size_t max_fields) : max_fields_(max_fields) {}

  // One line as received, line ending included. Returns the failure
  // description for a malformed line; the response is then unusable.
  std::optional<std::string_view> add_line(std::string_view line);

  // The head of the final response has ended (interim 1xx heads are skipped).
  bool complete() const { return complete_; }
  long status() const { return status_; }
  // Lower-case names and raw values (bytes as received, edges trimmed), in
  // the order received.
  const NameValuePairs& fields() const { return fields_; }
  std::optional<std::string> last_value(std::string_view lower_case_name) const;
  // True when a comma-separated list in a field of that name has `coding`.
  bool lists(std::string_view lower_case_name, std::string_view coding) const;

 private:
  std::optional<std::string_view> add_status_line(std::string_view line);
  std::optional<std::string_view> add_field(std::string_view line);

  std::size_t max_fields_;
  bool seen_status_ = false;
  bool complete_ = false;
  long status_ = 0;
  NameValuePairs fields_;
  std::optional<std::string> content_length_;
};

}  // namespace quorvi::relay
