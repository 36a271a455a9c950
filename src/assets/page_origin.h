#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assets/asset_table.h"

namespace quorvi::assets {

// The web view loads the page from this scheme of our own, host "localhost".
inline constexpr std::string_view kPageScheme = "quorvi";
inline constexpr std::string_view kPageOrigin = "quorvi://localhost";

// One answer of the page-origin handler. A 404 (HTTP/1.1) carries no
// headers, an empty content type and an empty body.
struct PageResponse {
  int status = 404;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Answers requests to the page origin from the asset table. Unknown names
// fall back to the page document, so client-side routes still load the
// page; the first fallback is reported as one line on `diagnostics`. Every
// HTML document goes with the page's Content-Security-Policy and a style
// nonce of its own; `image_origin` (the note service's origin) may show
// images in it.
class PageOrigin {
 public:
  PageOrigin(const AssetTable& table, std::ostream& diagnostics, std::string image_origin = {})
      : table_(table), diagnostics_(diagnostics), image_origin_(std::move(image_origin)) {}

  // Only the URL matters; method, headers and body of a request do not.
  PageResponse serve(std::string_view uri) const;

 private:
  const AssetTable& table_;
  std::ostream& diagnostics_;
  std::string image_origin_;
};

}  // namespace quorvi::assets
