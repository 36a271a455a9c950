#pragma once

#include <optional>
#include <string_view>

namespace quorvi::assets {

// Types content by its leading bytes: binary formats by their signatures,
// then HTML, XML and shell-script text. Nothing when no signature matches;
// script and style-sheet text are never recognised.
std::optional<std::string_view> recognise_content(std::string_view bytes);

// Types a file by the part of its name after the last "." (the whole name
// without one), compared exactly; "text/html" for any other ending.
std::string_view content_type_for_name(std::string_view name);

// The type served for `body` requested as `requested_name`: ".svg" names by
// name alone, otherwise the content if recognised (and not plain text),
// otherwise the name's ending.
std::string_view choose_content_type(std::string_view body, std::string_view requested_name);

}  // namespace quorvi::assets
