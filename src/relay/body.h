// The body record of a request: what is sent, and the Content-Type it
// implies when the page set none.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "result/result.h"

namespace quorvi::relay {

struct RequestBody {
  std::string bytes;
  std::optional<std::string> default_content_type;
};

// Reads {type, payload}; an error when the record has the wrong shape.
Result<RequestBody> read_body_record(const nlohmann::json& record);

// Compact JSON: no insignificant white space, object members sorted by the
// UTF-8 bytes of their names, integers kept integers.
std::string compact_json(const nlohmann::json& value);

}  // namespace quorvi::relay
