// The reply to "httpRequest": url, status, headers, rawHeaders and data.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "relay/request_record.h"
#include "relay/response_head.h"
#include "result/result.h"

namespace quorvi::relay {

// Builds the record from the final head and the decoded body; on failure
// the page's rejection text.
Result<nlohmann::json> build_response_record(const std::string& reply_url, const ResponseHead& head,
                                             std::string body, ResponseKind kind);

}  // namespace quorvi::relay
