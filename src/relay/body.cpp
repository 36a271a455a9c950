#include "relay/body.h"

#include "relay/errors.h"
#include "relay/url.h"

namespace quorvi::relay {
namespace {

using Json = nlohmann::json;

// Fills `bytes`; an error text when `payload` is not an array of bytes.
std::optional<std::string> read_bytes(const Json& payload, std::string& bytes) {
  if (!payload.is_array()) return invalid_type(payload, "a sequence of bytes");
  bytes.reserve(payload.size());
  for (const Json& element : payload) {
    if (!element.is_number_integer()) return invalid_type(element, "u8");
    const auto value = element.get<long long>();
    if (value < 0 || value > 255) return invalid_value(element, "u8");
    bytes.push_back(static_cast<char>(static_cast<unsigned char>(value)));
  }
  return std::nullopt;
}

// Form parts: text, or bytes as an array of integers. Parts that name local
// files are not offered: the page must not be able to send the user's files.
std::optional<std::string> encode_form(const Json& payload, std::string& form) {
  if (!payload.is_object()) return invalid_type(payload, "a map of form parts");
  for (const auto& [name, part] : payload.items()) {
    std::string value;
    if (part.is_string()) {
      value = part.get<std::string>();
    } else if (read_bytes(part, value)) {
      return invalid_type(part, "a form part (text or bytes)");
    }
    if (!form.empty()) form.push_back('&');
    form += form_urlencode(name);
    form.push_back('=');
    form += form_urlencode(value);
  }
  return std::nullopt;
}

}  // namespace

std::string compact_json(const Json& value) {
  // nlohmann::json keeps object members in a std::map<std::string, ...>,
  // whose order is that of the names' bytes, and dump() writes compactly.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::variant<RequestBody, std::string> read_body_record(const Json& record) {
  if (!record.is_object()) return invalid_type(record, "a body record");
  const auto type = record.find("type");
  if (type == record.end()) return missing_field("type");
  if (!type->is_string()) return invalid_type(*type, "a string");
  const auto payload_it = record.find("payload");
  if (payload_it == record.end()) return missing_field("payload");
  const Json& payload = *payload_it;
  const std::string& kind = type->get_ref<const std::string&>();

  if (kind == "Json") {
    return RequestBody{compact_json(payload), "application/json; charset=utf-8"};
  }
  if (kind == "Text") {
    if (!payload.is_string()) return invalid_type(payload, "a string");
    return RequestBody{payload.get<std::string>(), std::nullopt};
  }
  if (kind == "Bytes") {
    std::string bytes;
    if (auto error = read_bytes(payload, bytes)) return *std::move(error);
    return RequestBody{std::move(bytes), std::nullopt};
  }
  if (kind == "Form") {
    std::string form;
    if (auto error = encode_form(payload, form)) return *std::move(error);
    return RequestBody{std::move(form), "application/x-www-form-urlencoded"};
  }
  return unknown_variant(kind, "one of `Json`, `Text`, `Bytes`, `Form`");
}

}  // namespace quorvi::relay
