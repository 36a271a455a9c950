#include "relay/request_record.h"

#include <limits>

#include "relay/errors.h"

namespace quorvi::relay {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kTimeoutForms =
    "data did not match any accepted form of `timeout`: whole seconds, or an object of `secs` "
    "and `nanos`";

// A member that is absent or null counts as not given.
const Json* optional_member(const Json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

bool is_whole_number(const Json& value) {
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<long long>() >= 0);
}

std::optional<std::chrono::nanoseconds> read_timeout(const Json& value) {
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  // Far beyond any useful deadline, and still safe to add to a clock.
  constexpr std::uint64_t kMaxSeconds = 100ULL * 365 * 24 * 3600;
  const auto clamp = [&](std::uint64_t secs) { return secs > kMaxSeconds ? kMaxSeconds : secs; };
  if (is_whole_number(value)) {
    return nanoseconds(seconds(static_cast<long long>(clamp(value.get<std::uint64_t>()))));
  }
  if (value.is_object()) {
    const auto secs = value.find("secs");
    const auto nanos = value.find("nanos");
    if (secs == value.end() || nanos == value.end() || !is_whole_number(*secs) ||
        !is_whole_number(*nanos) ||
        nanos->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
      return std::nullopt;
    }
    return nanoseconds(seconds(static_cast<long long>(clamp(secs->get<std::uint64_t>())))) +
           nanoseconds(static_cast<long long>(nanos->get<std::uint64_t>()));
  }
  return std::nullopt;
}

// Reads an object of text values into pairs; an error text otherwise.
std::optional<std::string> read_text_map(const Json& value, NameValuePairs& out) {
  if (!value.is_object()) return invalid_type(value, "a map");
  for (const auto& [name, text] : value.items()) {
    if (!text.is_string()) return invalid_type(text, "a string");
    out.emplace_back(name, text.get<std::string>());
  }
  return std::nullopt;
}

}  // namespace

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

bool is_valid_field_value(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t') || byte == 0x7F) return false;
  }
  return true;
}

std::variant<RequestRecord, std::string> read_request_record(const Json& options) {
  if (!options.is_object()) return invalid_type(options, "a request record");
  RequestRecord record;

  const auto method = options.find("method");
  if (method == options.end()) return missing_field("method");
  if (!method->is_string()) return invalid_type(*method, "a string");
  record.method = method->get<std::string>();

  const auto url = options.find("url");
  if (url == options.end()) return missing_field("url");
  if (!url->is_string()) return invalid_type(*url, "a string");
  record.url_text = url->get<std::string>();
  auto parsed = parse_url(record.url_text);
  if (const auto* error = std::get_if<UrlError>(&parsed)) {
    return invalid_url(record.url_text, error->reason);
  }
  record.url = std::move(std::get<Url>(parsed));

  if (const Json* query = optional_member(options, "query")) {
    if (auto error = read_text_map(*query, record.query)) return *std::move(error);
  }

  if (const Json* headers = optional_member(options, "headers")) {
    if (auto error = read_text_map(*headers, record.headers)) return *std::move(error);
    for (const auto& [name, value] : record.headers) {
      if (!is_token(name) || !is_valid_field_value(value)) return invalid_header(name, value);
    }
  }

  if (const Json* body = optional_member(options, "body")) {
    auto read = read_body_record(*body);
    if (auto* error = std::get_if<std::string>(&read)) return std::move(*error);
    record.body = std::move(std::get<RequestBody>(read));
  }

  if (const Json* timeout = optional_member(options, "timeout")) {
    record.timeout = read_timeout(*timeout);
    if (!record.timeout) return std::string(kTimeoutForms);
  }

  if (const Json* kind = optional_member(options, "responseType")) {
    if (!kind->is_number_integer()) return invalid_type(*kind, "1, 2 or 3");
    const auto value = kind->get<long long>();
    if (value < 1 || value > 3) return invalid_value(*kind, "1, 2 or 3");
    record.response_kind = static_cast<ResponseKind>(value);
  }
  return record;
}

}  // namespace quorvi::relay
