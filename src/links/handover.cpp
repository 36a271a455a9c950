#include "links/handover.h"

#include <nlohmann/json.hpp>

#include "url/url.h"

namespace quorvi::links {

Result<std::string> address_for_desktop(std::string_view address) {
  if (address.size() > kMaxLinkLength) {
    return Error{"地址过长（超过 " + std::to_string(kMaxLinkLength) + " 个字符）"};
  }
  auto parsed = url::parse_url(address);
  if (!parsed) return Error{"地址无效：" + parsed.error().text};
  const url::Url& url = *parsed;

  if (url.scheme == "http" || url.scheme == "https") {
    if (!url.has_host || url.host.empty()) return Error{"地址没有主机"};
    // "https://bank.example@evil.example/" reads as the bank and goes to
    // the other host: such addresses are never passed on.
    if (!url.username.empty() || !url.password.empty()) return Error{"地址含有用户名或密码"};
  } else if (url.scheme == "mailto") {
    if (url.path.empty()) return Error{"邮件地址为空"};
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
