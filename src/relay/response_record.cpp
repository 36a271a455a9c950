#include "relay/response_record.h"

#include "bridge/json_text.h"
#include "relay/errors.h"
#include "text/utf8.h"

namespace quorvi::relay {

Result<nlohmann::json> build_response_record(const std::string& reply_url, const ResponseHead& head,
                                             std::string body, ResponseKind kind) {
  using Json = nlohmann::json;
  // Members are placed in the maps directly: nlohmann's initializer lists
  // copy each value on the way in, and this runs for every answer.
  Json headers = Json::object();
  Json raw_headers = Json::object();
  auto& last_values = headers.get_ref<Json::object_t&>();
  auto& all_values = raw_headers.get_ref<Json::object_t&>();
  for (const auto& [name, value] : head.fields()) {
    if (auto checked = text::check_utf8(value); !checked) return std::move(checked).error();
    last_values.insert_or_assign(name, value);
    Json& values = all_values[name];
    if (values.is_null()) values = Json::array();
    values.get_ref<Json::array_t&>().emplace_back(value);
  }

  Json data;
  switch (kind) {
    case ResponseKind::Json: {
      // Bounded nesting, and numbers past the double range refused: the
      // value is copied and written out again on its way to the page.
      auto parsed = bridge::parse_json_text(body);
      if (!parsed) return Error{network_error(failure::json(parsed.error().text))};
      data = std::move(parsed).value();
      break;
    }
    case ResponseKind::Text:
      // Valid text (nearly always) is moved, not copied: a body can be
      // megabytes.
      if (text::check_utf8(body)) {
        data = std::move(body);
      } else {
        data = text::utf8_lossy(body);
      }
      break;
    case ResponseKind::Binary: {
      data = Json::array();
      auto& bytes = data.get_ref<Json::array_t&>();
      bytes.reserve(body.size());
      for (const char c : body) bytes.emplace_back(static_cast<unsigned char>(c));
      break;
    }
  }

  Json record = Json::object();
  auto& members = record.get_ref<Json::object_t&>();
  members.emplace("url", reply_url);
  members.emplace("status", head.status());
  members.emplace("headers", std::move(headers));
  members.emplace("rawHeaders", std::move(raw_headers));
  members.emplace("data", std::move(data));
  return record;
}

}  // namespace quorvi::relay
