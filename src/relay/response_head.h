// Status line and header fields of a response, checked line by line as
// they arrive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "relay/request_record.h"
#include "result/result.h"

namespace quorvi::relay {

class ResponseHead {
 public:
  // At most `max_fields` fields in the final head, and at most `max_bytes`
  // received in all lines together (interim heads and trailers included).
  ResponseHead(std::size_t max_fields, std::size_t max_bytes)
      : max_fields_(max_fields), max_bytes_(max_bytes) {}

  // One line as received, line ending included. An error (the failure
  // description) for a malformed line or one past the size limit; the
  // response is then unusable.
  Result<void> add_line(std::string_view line);

  // The head of the final response has ended (interim 1xx heads are skipped).
  bool complete() const { return complete_; }
  long status() const { return status_; }
  // Lower-case names and raw values (bytes as received, edges trimmed), in
  // the order received.
  const NameValuePairs& fields() const { return fields_; }
  // The declared body length, if any (saturating: a length beyond 2^64 - 1
  // reads as that).
  std::optional<std::uint64_t> content_length() const;
  std::optional<std::string> last_value(std::string_view lower_case_name) const;
  // True when a comma-separated list in a field of that name has `coding`.
  bool lists(std::string_view lower_case_name, std::string_view coding) const;

 private:
  Result<void> add_status_line(std::string_view line);
  Result<void> add_field(std::string_view line);

  std::size_t max_fields_;
  std::size_t max_bytes_;
  std::size_t bytes_ = 0;
  bool seen_status_ = false;
  bool complete_ = false;
  long status_ = 0;
  NameValuePairs fields_;
  std::optional<std::string> content_length_;
};

}  // namespace quorvi::relay
