#include "assets/content_security_policy.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <stdexcept>

namespace quorvi::assets {

std::string content_security_policy(std::string_view image_origin, std::string_view style_nonce) {
  std::string images = "'self' https:";
  if (!image_origin.empty()) {
    images += ' ';
    images += image_origin;
  }
  // The host answers every service request (the relay), so the page
  // connects to nothing but its own files; its scripts and styles come as
  // files of the page origin, never inline.
  return "default-src 'none'; "
         "script-src 'self'; "
         "style-src 'self' 'nonce-" +
         std::string(style_nonce) +
         "'; "
         "font-src 'self'; "
         "img-src " +
         images +
         "; "
         "connect-src 'self'; "
         "media-src 'none'; "
         "object-src 'none'; "
         "frame-src 'none'; "
         "child-src 'none'; "
         "worker-src 'none'; "
         "manifest-src 'none'; "
         "frame-ancestors 'none'; "
         "form-action 'none'; "
         "base-uri 'none'";
}

std::string fresh_nonce() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("no random bytes for the page's style nonce");
    }
    filled += static_cast<std::size_t>(got);
  }
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const unsigned char byte : bytes) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xF];
  }
  return hex;
}

}  // namespace quorvi::assets
