#pragma once

#include <optional>
#include <string>

namespace quorvi::platform {

// The window the shell opens: title, default size and the limits the user
// may resize it within.
struct WindowDefinition {
  std::string title;
  int width = 0;
  int height = 0;
  std::optional<int> min_width;
  std::optional<int> min_height;
  // A maximum size applies only when both are set.
  std::optional<int> max_width;
  std::optional<int> max_height;
  bool resizable = true;
  bool developer_tools = false;
};

}  // namespace quorvi::platform
