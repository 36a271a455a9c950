/*
 * Turns a page URL into a complete response. serve reads the name from the URL, tries a fixed
 * series of table keys until one yields content, and then prepares that content by kind: HTML is
 * made valid UTF-8 and stamped with a nonce, while other files keep their bytes. The type and
 * length are taken last, because they describe the finished body.
 */
#include "assets/page_origin.h"

#include <array>
#include <cstdio>
#include <optional>

#include "assets/content_security_policy.h"
#include "assets/content_type.h"
#include "assets/request_name.h"
#include "text/utf8.h"

namespace quorvi::assets {

namespace {

std::string key_for(std::string_view name) {
  if (name.starts_with('/')) return std::string(name);
  std::string key = "/";
  key += name;
  return key;
}

// The name comes from the URL, so control characters in it are escaped to
// keep the diagnostic on one line.
std::string printable(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      // Room for four visible characters and the terminating null: a newline becomes \x0A.
      std::array<char, 5> escaped{};
      std::snprintf(escaped.data(), escaped.size(), "\\x%02X", static_cast<unsigned>(byte));
      out += escaped.data();
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// `from` must not be empty, or the search would match without end. The position moves past the
// inserted text, so `to` is never searched itself.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

struct Found {
  std::string key;
  std::string content;
};

}  // namespace

PageResponse PageOrigin::serve(std::string_view uri) const {
  const std::string name = requested_name(uri, kPageOrigin);

  std::optional<Found> found;
  // Does nothing once a key has matched, so the order of the calls is the order of preference:
  // "notes" tries /notes, /notes.html, /notes/index.html, then /index.html.
  auto try_key = [&](std::string key) {
    if (found) return;
    if (auto content = table_.lookup(key)) found = Found{std::move(key), std::move(*content)};
  };

  try_key(key_for(name));
  if (!found) {
    diagnostics_ << "Asset `" << printable(name) << "` not found; fallback to " << printable(name)
                 << ".html\n";
    diagnostics_.flush();
  }
  try_key(key_for(name + ".html"));
  try_key(key_for(name + "/index.html"));
  try_key("/index.html");

  if (!found) return PageResponse{};

  const bool document = found->key.ends_with(".html");
  std::string body = document ? text::utf8_lossy(found->content) : std::move(found->content);
  std::string nonce;
  if (document) {
    // The same nonce must reach both the body and the policy header, or the browser would refuse
    // the style elements that carry it.
    nonce = fresh_nonce();
    replace_all(body, kNoncePlaceholder, nonce);
  }
  const std::string_view type = choose_content_type(body, name);

  PageResponse response;
  response.status = 200;
  response.content_type = std::string(type);
  response.headers = {
      {"content-type", std::string(type)},
      {"content-length", std::to_string(body.size())},
      {"Access-Control-Allow-Origin", std::string(kPageOrigin)},
  };
  if (document) {
    response.headers.emplace_back("Content-Security-Policy",
                                  content_security_policy(image_origin_, nonce));
  }
  response.body = std::move(body);
  return response;
}

}  // namespace quorvi::assets
