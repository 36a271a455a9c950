#include "links/handover.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <string>

#include "url/url.h"

namespace quorvi::links {

namespace {

// The only fields of a mailto link the mail program is given. Others, such as
// "attach=" or a header the user never sees, could make it attach a local
// file or send something other than what the user wrote.
constexpr std::array<std::string_view, 5> kMailFields = {"to", "cc", "bcc", "subject", "body"};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The name of one "name=value" field as the mail program reads it:
// percent-decoded ("%61ttach" is "attach") and in lower case.
std::string field_name(std::string_view field) {
  const std::string_view encoded = field.substr(0, field.find('='));
  std::string name;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    char c = encoded[i];
    if (c == '%' && i + 2 < encoded.size() && hex_value(encoded[i + 1]) >= 0 &&
        hex_value(encoded[i + 2]) >= 0) {
      c = static_cast<char>(hex_value(encoded[i + 1]) * 16 + hex_value(encoded[i + 2]));
      i += 2;
    }
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    name += c;
  }
  return name;
}

// `query` with only the fields in kMailFields, each exactly as it came.
std::string mail_fields(std::string_view query) {
  std::string kept;
  while (!query.empty()) {
    const std::size_t end = query.find('&');
    const std::string_view field = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view{} : query.substr(end + 1);
    if (std::ranges::find(kMailFields, field_name(field)) == kMailFields.end()) continue;
    if (!kept.empty()) kept += '&';
    kept += field;
  }
  return kept;
}

}  // namespace

Result<std::string> address_for_desktop(std::string_view address) {
  if (address.size() > kMaxLinkLength) {
    return Error{"地址过长（超过 " + std::to_string(kMaxLinkLength) + " 个字符）"};
  }
  auto parsed = url::parse_url(address);
  if (!parsed) return Error{"地址无效：" + parsed.error().text};
  url::Url& url = *parsed;

  if (url.scheme == "http" || url.scheme == "https") {
    if (!url.has_host || url.host.empty()) return Error{"地址没有主机"};
    // "https://bank.example@evil.example/" reads as the bank and goes to
    // the other host: such addresses are never passed on.
    if (!url.username.empty() || !url.password.empty()) return Error{"地址含有用户名或密码"};
  } else if (url.scheme == "mailto") {
    if (url.path.empty()) return Error{"邮件地址为空"};
    url.query = mail_fields(url.query);
    url.has_query = !url.query.empty();
    // A mailto link has no fragment; a mail program that reads one as more
    // fields must not find any there.
    url.fragment.clear();
    url.has_fragment = false;
    url.href = url::serialize_url(url);
  } else {
    return Error{"不支持的地址类型：" + url.scheme};
  }
  // The serialisation, not the input: what the desktop gets is exactly what
  // was checked, and may be longer than what came in.
  if (url.href.size() > kMaxLinkLength) {
    return Error{"地址过长（超过 " + std::to_string(kMaxLinkLength) + " 个字符）"};
  }
  return url.href;
}

std::string link_failure_script(std::string_view reason) {
  const nlohmann::json detail = {{"reason", std::string(reason)}};
  const nlohmann::json event = std::string(kLinkFailedEvent);
  const auto replace = nlohmann::json::error_handler_t::replace;
  return "window.dispatchEvent(new CustomEvent(" + event.dump(-1, ' ', false, replace) +
         ", {detail: " + detail.dump(-1, ' ', false, replace) + "}))";
}

}  // namespace quorvi::links
