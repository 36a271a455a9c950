#pragma once

#include <string>
#include <string_view>

namespace quorvi::assets {

// The name a page-origin request asks for: the URL's path under `origin`
// (query and fragment cut off, one trailing "/" dropped), percent-decoded
// as UTF-8 text, without its leading character; "index.html" for the root.
// A URL outside `origin` asks for the root.
std::string requested_name(std::string_view uri, std::string_view origin);

}  // namespace quorvi::assets
