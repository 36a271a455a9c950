#include "relay/response_record.h"

#include "relay/content_decoding.h"
#include "relay/errors.h"
#include "text/utf8.h"

namespace quorvi::relay {

std::variant<nlohmann::json, std::string> build_response_record(const std::string& reply_url,
                                                                const ResponseHead& head,
                                                                std::string body, ResponseKind kind,
                                                                bool head_request) {
  using Json = nlohmann::json;
  Json headers = Json::object();
  Json raw_headers = Json::object();
  for (const auto& [name, value] : head.fields()) {
    if (auto error = text::utf8_error(value)) return *std::move(error);
    headers[name] = value;
    raw_headers[name].push_back(value);
  }

  if (!head_request) {
    if (auto error = decode_body(body_coding(head), body)) return network_error(*error);
  }

  Json data;
  switch (kind) {
    case ResponseKind::Json: {
      try {
        data = Json::parse(body);
      } catch (const Json::parse_error& error) {
        return network_error(failure::json(error.what()));
      }
      break;
    }
    case ResponseKind::Text:
      data = text::utf8_lossy(body);
      break;
    case ResponseKind::Binary:
      data = Json::array();
      for (const char c : body) data.push_back(static_cast<unsigned char>(c));
      break;
  }

  return Json{{"url", reply_url},
              {"status", head.status()},
              {"headers", std::move(headers)},
              {"rawHeaders", std::move(raw_headers)},
              {"data", std::move(data)}};
}

}  // namespace quorvi::relay
