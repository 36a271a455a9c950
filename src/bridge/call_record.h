#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "result/result.h"

namespace quorvi::bridge {

// One call from the page: the bookkeeping members, plus every other member of
// the record as the call's named arguments.
struct CallRecord {
  std::string cmd;
  std::uint32_t callback = 0;
  std::uint32_t error = 0;
  std::optional<std::string> host_module;  // `__hostModule`: a built-in service call
  nlohmann::json args = nlohmann::json::object();
};

// Why a text is not a call record. `not_json` separates "the parser refused
// the text" from "valid JSON of the wrong shape"; both reach the page the same
// way, but they are different faults to look for.
struct CallRecordError : Error {
  bool not_json = false;
};

using ParsedCallRecord = Result<CallRecord, CallRecordError>;

// Parses and checks one posted record. Never throws on any input text.
ParsedCallRecord parse_call_record(std::string_view text);

}  // namespace quorvi::bridge
