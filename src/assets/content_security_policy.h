// The Content-Security-Policy the page document is served with.
#pragma once

#include <string>
#include <string_view>

namespace quorvi::assets {

// The page build marks every place of the style nonce with this text
// (ui/vite.config.js); each document served replaces it with a fresh nonce.
inline constexpr std::string_view kNoncePlaceholder = "QUORVI_CSP_NONCE";

// The policy: scripts, fonts and style sheets from the page origin only,
// style elements only with `style_nonce` (the page's style engine sets it on
// each), images from the page origin, `image_origin` (the note service) and
// any https address; connections to the page origin only; no frames, workers, plugins, form targets
// or <base>. `image_origin` may be empty.
std::string content_security_policy(std::string_view image_origin, std::string_view style_nonce);

// 128 random bits from the kernel, as 32 hex digits.
std::string fresh_nonce();

}  // namespace quorvi::assets
