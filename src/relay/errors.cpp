/*
 * Turns the details of a failure into the text a page is rejected with. The functions keep no
 * shared state: each builds a new string from its arguments, so they can be called in any order
 * and from several threads. Texts nest: a description from the failure namespace is handed to
 * network_error for its outer prefix, while complaints about the call's records get their wording
 * for the offending value from describe and quote_text.
 */
#include "relay/errors.h"

#include <cstdio>

namespace quorvi::relay {
namespace {

// How a JSON value is named in a type or value complaint.
std::string describe(const nlohmann::json& value) {
  // There is no default label: a discarded value, which holds no JSON, leaves the switch and gets
  // the neutral word below it.
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case nlohmann::json::value_t::number_float:
      // dump() keeps the fraction of a whole number, so 1.0 reads as floating point `1.0` and
      // can't be mistaken for the integer `1`.
      return "floating point `" + value.dump() + "`";
    case nlohmann::json::value_t::string:
      // get_ref reads the string without copying it and throws on any other type, so it must stay
      // under this label.
      return "string " + quote_text(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::binary:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    case nlohmann::json::value_t::discarded:
      break;
  }
  return "value";
}

}  // namespace

std::string network_error(std::string_view failure) {
  // With "Io Error: request timed out" the result is "Network Error: Io Error: request timed out:
  // Io Error: request timed out".
  std::string text = "Network Error: ";
  text += failure;
  text += ": ";
  text += failure;
  return text;
}

namespace failure {
std::string body_too_large(std::size_t limit) {
  return "InvalidResponse: response body too large (over " + std::to_string(limit) + " bytes)";
}
std::string headers_too_large(std::size_t limit) {
  return "InvalidResponse: response headers too large (over " + std::to_string(limit) + " bytes)";
}
std::string internal(std::string_view description) {
  return "Internal Error: " + std::string(description);
}
std::string io(std::string_view description) { return "Io Error: " + std::string(description); }
std::string tls(std::string_view description) { return "Tls Error: " + std::string(description); }
std::string json(std::string_view description) { return "Json Error: " + std::string(description); }
std::string proxy_connect(long status) { return "Proxy CONNECT error: " + status_text(status); }
}  // namespace failure

std::string out_of_scope(std::string_view normalised_url) {
  return "url not allowed on the configured scope: " + std::string(normalised_url);
}

std::string invalid_header(std::string_view name, std::string_view value) {
  return "invalid header `" + std::string(name) + "` `" + std::string(value) + "`";
}

std::string invalid_url(std::string_view url_text, std::string_view reason) {
  return "invalid value: string " + quote_text(url_text) + ", expected " + std::string(reason);
}

std::string missing_field(std::string_view name) {
  return "missing field `" + std::string(name) + "`";
}

std::string invalid_type(const nlohmann::json& found, std::string_view expected) {
  return "invalid type: " + describe(found) + ", expected " + std::string(expected);
}

std::string invalid_value(const nlohmann::json& found, std::string_view expected) {
  return "invalid value: " + describe(found) + ", expected " + std::string(expected);
}

std::string unknown_variant(std::string_view found, std::string_view expected) {
  return "unknown variant " + quote_text(found) + ", expected " + std::string(expected);
}

std::string quote_text(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // Plain char may be signed, which would make bytes from 0x80 up negative and thus smaller than
    // 0x20; the unsigned copy keeps UTF-8 text out of the escape branch.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          char escape[12];
          std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(byte));
          out += escape;
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string status_text(long status) {
  struct Phrase {
    long code;
    const char* text;
  };
  static constexpr Phrase kPhrases[] = {
      {400, "Bad Request"},         {401, "Unauthorized"},
      {403, "Forbidden"},           {404, "Not Found"},
      {405, "Method Not Allowed"},  {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},     {500, "Internal Server Error"},
      {501, "Not Implemented"},     {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"},
  };
  std::string text = std::to_string(status);
  for (const Phrase& phrase : kPhrases) {
    // 404 gives "404 Not Found", while 418 matches no entry and comes back as "418".
    if (phrase.code == status) return text + " " + phrase.text;
  }
  return text;
}

}  // namespace quorvi::relay
