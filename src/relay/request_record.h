// The request record of "httpRequest", read and checked before anything is
// sent.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "relay/body.h"
#include "result/result.h"
#include "url/url.h"

namespace quorvi::relay {

// How the body comes back: parsed JSON, text, or an array of byte values.
enum class ResponseKind { Json = 1, Text = 2, Binary = 3 };

using NameValuePairs = std::vector<std::pair<std::string, std::string>>;

struct RequestRecord {
  std::string method;  // as the page wrote it
  std::string url_text;
  url::Url url;  // parsed and normalised, without the query pairs
  NameValuePairs query;
  NameValuePairs headers;  // names and values checked, case as given
  std::optional<RequestBody> body;
  std::optional<std::chrono::nanoseconds> timeout;
  ResponseKind response_kind = ResponseKind::Json;
};

// The record, or the rejection text for the first fault found.
Result<RequestRecord> read_request_record(const nlohmann::json& options);

// HTTP field-name token: letters, digits and "!#$%&'*+-.^_`|~".
bool is_token(std::string_view text);
// A field value: no control characters other than tab.
bool is_valid_field_value(std::string_view text);

}  // namespace quorvi::relay
