#include "relay/body.h"

#include "relay/errors.h"
#include "url/url.h"

namespace quorvi::relay {
namespace {

using Json = nlohmann::json;

// The bytes of `payload`, an array of integers from 0 to 255.
Result<std::string> read_bytes(const Json& payload) {
  if (!payload.is_array()) return Error{invalid_type(payload, "a sequence of bytes")};
  std::string bytes;
  bytes.reserve(payload.size());
  for (const Json& element : payload) {
    if (!element.is_number_integer()) return Error{invalid_type(element, "u8")};
    const auto value = element.get<long long>();
    if (value < 0 || value > 255) return Error{invalid_value(element, "u8")};
    bytes.push_back(static_cast<char>(static_cast<unsigned char>(value)));
  }
  return bytes;
}

// Form parts: text, or bytes as an array of integers. Parts that name local
// files are not offered: the page must not be able to send the user's files.
Result<std::string> encode_form(const Json& payload) {
  if (!payload.is_object()) return Error{invalid_type(payload, "a map of form parts")};
  std::string form;
  for (const auto& [name, part] : payload.items()) {
    std::string value;
    if (part.is_string()) {
      value = part.get<std::string>();
    } else if (auto bytes = read_bytes(part)) {
      value = std::move(bytes).value();
    } else {
      return Error{invalid_type(part, "a form part (text or bytes)")};
    }
    if (!form.empty()) form.push_back('&');
    form += url::form_urlencode(name);
    form.push_back('=');
    form += url::form_urlencode(value);
  }
  return form;
}

}  // namespace

std::string compact_json(const Json& value) {
  // nlohmann::json keeps object members in a std::map<std::string, ...>,
  // whose order is that of the names' bytes, and dump() writes compactly.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<RequestBody> read_body_record(const Json& record) {
  if (!record.is_object()) return Error{invalid_type(record, "a body record")};
  const auto type = record.find("type");
  if (type == record.end()) return Error{missing_field("type")};
  if (!type->is_string()) return Error{invalid_type(*type, "a string")};
  const auto payload_it = record.find("payload");
  if (payload_it == record.end()) return Error{missing_field("payload")};
  const Json& payload = *payload_it;
  const std::string& kind = type->get_ref<const std::string&>();

  if (kind == "Json") {
    return RequestBody{compact_json(payload), "application/json; charset=utf-8"};
  }
  if (kind == "Text") {
    if (!payload.is_string()) return Error{invalid_type(payload, "a string")};
    return RequestBody{payload.get<std::string>(), std::nullopt};
  }
  if (kind == "Bytes") {
    auto bytes = read_bytes(payload);
    if (!bytes) return std::move(bytes).error();
    return RequestBody{std::move(bytes).value(), std::nullopt};
  }
  if (kind == "Form") {
    auto form = encode_form(payload);
    if (!form) return std::move(form).error();
    return RequestBody{std::move(form).value(), "application/x-www-form-urlencoded"};
  }
  return Error{unknown_variant(kind, "one of `Json`, `Text`, `Bytes`, `Form`")};
}

}  // namespace quorvi::relay
