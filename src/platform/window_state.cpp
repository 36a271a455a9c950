/*
 * Turns the window's size and zoom into key file text and back, and moves that text to and from
 * disk. Loading reads the whole file and hands it to the parser, which checks each value by itself
 * and drops what fails; saving formats the state first and then replaces the file. No state is
 * kept between calls, and failures come back as unset values or false.
 */
#include "platform/window_state.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "platform/gobject_ptr.h"

namespace quorvi::platform {

namespace {

constexpr const char* kGroup = "window";

using KeyFilePtr = Handle<GKeyFile, g_key_file_free>;

// The key's text, parsed whole as a number; nothing for anything else.
std::optional<double> read_number(GKeyFile* file, const char* key) {
  GCharPtr text(g_key_file_get_value(file, kGroup, key, nullptr));
  if (text == nullptr) return std::nullopt;
  const char* start = text.get();
  while (g_ascii_isspace(*start)) ++start;
  // A blank value would otherwise parse as 0 with `end` on the terminator and pass the check
  // below.
  if (*start == '\0') return std::nullopt;
  char* end = nullptr;
  const double value = g_ascii_strtod(start, &end);
  while (end != nullptr && g_ascii_isspace(*end)) ++end;
  // Text left after the number rejects the value: "800px" stops at "p". The finite check drops
  // "inf" and "nan", which the parser accepts.
  if (end == nullptr || *end != '\0' || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<int> read_side(GKeyFile* file, const char* key, int min, int max) {
  const std::optional<double> value = read_number(file, key);
  if (!value || *value != std::floor(*value)) return std::nullopt;
  // Compared as doubles before the cast, because converting a value outside int's range, such as
  // 1e12, is undefined.
  if (*value < min || *value > max) return std::nullopt;
  return static_cast<int>(*value);
}

}  // namespace

WindowState parse_window_state(std::string_view text, const SizeLimits& limits) {
  WindowState state;
  KeyFilePtr file(g_key_file_new());
  if (!g_key_file_load_from_data(file.get(), text.data(), text.size(), G_KEY_FILE_NONE, nullptr)) {
    return state;
  }
  // A lone maximum is ignored. With 20000 by 900 the caps become 16384 and 900; with only a width
  // set, both are 16384.
  const bool capped = limits.max_width.has_value() && limits.max_height.has_value();
  const int max_width = capped ? std::min(*limits.max_width, kLargestSide) : kLargestSide;
  const int max_height = capped ? std::min(*limits.max_height, kLargestSide) : kLargestSide;
  // A size is one thing: half of one is no size.
  const std::optional<int> width = read_side(file.get(), "width", limits.min_width, max_width);
  const std::optional<int> height = read_side(file.get(), "height", limits.min_height, max_height);
  if (width && height) {
    state.width = width;
    state.height = height;
  }
  const std::optional<double> zoom = read_number(file.get(), "zoom");
  if (zoom && *zoom >= kMinZoom && *zoom <= kMaxZoom) state.zoom = zoom;
  return state;
}

std::string format_window_state(const WindowState& state) {
  KeyFilePtr file(g_key_file_new());
  // Mirrors the parser, which would discard a width or height stored alone.
  if (state.width && state.height) {
    g_key_file_set_integer(file.get(), kGroup, "width", *state.width);
    g_key_file_set_integer(file.get(), kGroup, "height", *state.height);
  }
  if (state.zoom) {
    // Locale-independent and short: 1.1, not 1.1000000000000001.
    std::array<gchar, G_ASCII_DTOSTR_BUF_SIZE> text{};
    g_ascii_formatd(text.data(), text.size(), "%.6g", *state.zoom);
    g_key_file_set_value(file.get(), kGroup, "zoom", text.data());
  }
  gsize length = 0;
  GCharPtr text(g_key_file_to_data(file.get(), &length, nullptr));
  return std::string(text.get(), length);
}

std::filesystem::path window_state_path() {
  return std::filesystem::path(g_get_user_state_dir()) / "quorvi" / "window.ini";
}

WindowState load_window_state(const std::filesystem::path& path, const SizeLimits& limits) {
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr)) return {};
  const GCharPtr owned(contents);
  return parse_window_state(std::string_view(contents, length), limits);
}

bool save_window_state(const std::filesystem::path& path, const WindowState& state) {
  // Succeeds when the folder already exists; the mode applies only to folders created here.
  if (g_mkdir_with_parents(path.parent_path().c_str(), 0700) != 0) return false;
  const std::string text = format_window_state(state);
  return g_file_set_contents_full(path.c_str(), text.data(), static_cast<gssize>(text.size()),
                                  G_FILE_SET_CONTENTS_CONSISTENT, 0600, nullptr) != FALSE;
}

}  // namespace quorvi::platform
