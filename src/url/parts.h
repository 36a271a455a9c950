// Internal pieces of the URL parser shared between its source files.
#pragma once

#include <string>
#include <string_view>

#include "result/result.h"

namespace quorvi::url::parts {

// The Standard's percent-encode sets, each a superset of the one before it
// except where noted.
enum class EncodeSet {
  c0_control,
  fragment,
  query,
  special_query,
  path,
  userinfo,
  component,
  form,
};

bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends `byte`, percent-encoded when it is in `set`.
void append_encoded(std::string& out, unsigned char byte, EncodeSet set);
std::string percent_encode(std::string_view text, EncodeSet set);

// Host parser: the serialised host, or the failure reason.
Result<std::string> parse_host(std::string_view input, bool is_opaque);

}  // namespace quorvi::url::parts
