#include "relay/response_record.h"

#include "bridge/json_text.h"
#include "relay/errors.h"
#include "text/utf8.h"

namespace quorvi::relay {

Result<nlohmann::json> build_response_record(const std::string& reply_url, const ResponseHead& head,
                                             std::string body, ResponseKind kind) {
  using Json = nlohmann::json;
  Json headers = Json::object();
  Json raw_headers = Json::object();
  for (const auto& [name, value] : head.fields()) {
    if (auto checked = text::check_utf8(value); !checked) return std::move(checked).error();
    headers[name] = value;
    raw_headers[name].push_back(value);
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
      data = text::utf8_lossy(body);
      break;
    case ResponseKind::Binary: {
      data = Json::array();
      auto& bytes = data.get_ref<Json::array_t&>();
      bytes.reserve(body.size());
      for (const char c : body) bytes.emplace_back(static_cast<unsigned char>(c));
      break;
    }
  }

  return Json{{"url", reply_url},
              {"status", head.status()},
              {"headers", std::move(headers)},
              {"rawHeaders", std::move(raw_headers)},
              {"data", std::move(data)}};
}

}  // namespace quorvi::relay
