#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvi::platform {

// What the window remembers between runs: its size and the page's zoom.
// Position is the window manager's business.
struct WindowState {
  std::optional<int> width{};
  std::optional<int> height{};
  std::optional<double> zoom{};

  bool operator==(const WindowState&) const = default;
};

// The sizes a remembered window may take; anything outside is ignored.
struct SizeLimits {
  int min_width = 1;
  int min_height = 1;
  std::optional<int> max_width{};  // applies only with max_height, as the window's hints do
  std::optional<int> max_height{};
};

inline constexpr double kMinZoom = 0.5;
inline constexpr double kMaxZoom = 3.0;
// Larger than any screen; a bigger value is a damaged file, not a window.
inline constexpr int kLargestSide = 16384;

// Reads the key file text. A value that is missing, unreadable or out of
// range is left unset, so the caller falls back to its default; a damaged
// file never fails.
WindowState parse_window_state(std::string_view text, const SizeLimits& limits);

// The key file text for `state`; unset values are left out.
std::string format_window_state(const WindowState& state);

// $XDG_STATE_HOME/quorvi/window.ini (~/.local/state/quorvi/window.ini).
std::filesystem::path window_state_path();

// Loads the file at `path`; a missing or unreadable file gives an empty state.
WindowState load_window_state(const std::filesystem::path& path, const SizeLimits& limits);

// Replaces the file at `path` atomically (a crash leaves the old file or the
// new one), creating its folder private to the user. False when it could not
// be written; the window works on either way.
bool save_window_state(const std::filesystem::path& path, const WindowState& state);

}  // namespace quorvi::platform
