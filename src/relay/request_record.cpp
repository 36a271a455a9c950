/*
 * Turns the untyped options of a request into a typed record, or into the text of the first fault.
 * Members are read in a fixed order, the required method and url before the optional ones, and
 * that order decides which of several faults is reported. Small readers return a value or an
 * error, which is passed up unchanged. The two character checks at the end of the helpers also
 * serve the response head parser.
 */
#include "relay/request_record.h"

#include <limits>

#include "relay/errors.h"

namespace quorvi::relay {
namespace {

using Json = nlohmann::json;

// One text covers all timeout faults, because read_timeout reports failure as an empty optional
// without a reason.
constexpr std::string_view kTimeoutForms =
    "data did not match any accepted form of `timeout`: whole seconds, or an object of `secs` "
    "and `nanos`";

// A member that is absent or null counts as not given.
const Json* optional_member(const Json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) return nullptr;
  // Points into `object`, so it is valid only while that object lives unchanged.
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
  // Clamping comes before the conversion to nanoseconds, which could overflow 64 bits otherwise:
  // the limit of 3,153,600,000 seconds is about 3.15e18 ns, below the maximum of about 9.22e18.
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
    // `nanos` may exceed one second and simply carries over: secs 1 with nanos 1500000000 gives
    // 2.5 seconds.
    return nanoseconds(seconds(static_cast<long long>(clamp(secs->get<std::uint64_t>())))) +
           nanoseconds(static_cast<long long>(nanos->get<std::uint64_t>()));
  }
  return std::nullopt;
}

// The pairs of an object of text values.
Result<NameValuePairs> read_text_map(const Json& value) {
  if (!value.is_object()) return Error{invalid_type(value, "a map")};
  // nlohmann's default object is a sorted map, so the pairs come out in name order, not in the
  // order the page wrote them.
  NameValuePairs pairs;
  for (const auto& [name, text] : value.items()) {
    if (!text.is_string()) return Error{invalid_type(text, "a string")};
    pairs.emplace_back(name, text.get<std::string>());
  }
  return pairs;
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
    // Bytes from 0x80 up pass, so UTF-8 text is accepted. Without the unsigned cast they would be
    // negative where char is signed, and be refused as control characters.
    if ((byte < 0x20 && c != '\t') || byte == 0x7F) return false;
  }
  return true;
}

Result<RequestRecord> read_request_record(const Json& options) {
  if (!options.is_object()) return Error{invalid_type(options, "a request record")};
  RequestRecord record;

  const auto method = options.find("method");
  if (method == options.end()) return Error{missing_field("method")};
  // Unlike the optional members, a null method or url is a type error and does not count as
  // absent.
  if (!method->is_string()) return Error{invalid_type(*method, "a string")};
  record.method = method->get<std::string>();

  const auto url = options.find("url");
  if (url == options.end()) return Error{missing_field("url")};
  if (!url->is_string()) return Error{invalid_type(*url, "a string")};
  record.url_text = url->get<std::string>();
  auto parsed = url::parse_url(record.url_text);
  if (!parsed) return Error{invalid_url(record.url_text, parsed.error().text)};
  record.url = std::move(parsed).value();

  if (const Json* query = optional_member(options, "query")) {
    auto pairs = read_text_map(*query);
    if (!pairs) return std::move(pairs).error();
    record.query = std::move(pairs).value();
  }

  if (const Json* headers = optional_member(options, "headers")) {
    auto pairs = read_text_map(*headers);
    if (!pairs) return std::move(pairs).error();
    record.headers = std::move(pairs).value();
    for (const auto& [name, value] : record.headers) {
      if (!is_token(name) || !is_valid_field_value(value))
        return Error{invalid_header(name, value)};
    }
  }

  if (const Json* body = optional_member(options, "body")) {
    auto read = read_body_record(*body);
    if (!read) return std::move(read).error();
    record.body = std::move(read).value();
  }

  if (const Json* timeout = optional_member(options, "timeout")) {
    record.timeout = read_timeout(*timeout);
    // Empty can only mean unreadable here, since optional_member has already sorted out an absent
    // or null timeout.
    if (!record.timeout) return Error{std::string(kTimeoutForms)};
  }

  if (const Json* kind = optional_member(options, "responseType")) {
    if (!kind->is_number_integer()) return Error{invalid_type(*kind, "1, 2 or 3")};
    // An unsigned value of 2^63 or more turns negative in this read and so still fails the range
    // test.
    const auto value = kind->get<long long>();
    if (value < 1 || value > 3) return Error{invalid_value(*kind, "1, 2 or 3")};
    // The cast relies on the range test matching the enum's values 1 to 3; a new kind needs both
    // changed.
    record.response_kind = static_cast<ResponseKind>(value);
  }
  return record;
}

}  // namespace quorvi::relay
