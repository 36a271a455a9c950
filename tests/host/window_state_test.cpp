// The remembered window size and zoom, the zoom steps and the colour-scheme
// readings, without a window.

#include "platform/window_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/gtk.color_scheme.h"
#include "platform/zoom_steps.h"

namespace quorvi::platform {
namespace {

// The shipped window: at least 420 x 400, no maximum (its maximum width
// comes without a height).
const SizeLimits kLimits{.min_width = 420, .min_height = 400};

TEST(WindowState, ReadsWhatItWrote) {
  const WindowState state{.width = 512, .height = 800, .zoom = 1.25};
  EXPECT_EQ(parse_window_state(format_window_state(state), kLimits), state);
  const WindowState zoom_only{.zoom = 0.67};
  EXPECT_EQ(parse_window_state(format_window_state(zoom_only), kLimits), zoom_only);
  // Written as people read it, whatever the locale.
  EXPECT_EQ(format_window_state({.zoom = 1.1}), "[window]\nzoom=1.1\n");
}

TEST(WindowState, IgnoresWhatItCannotUse) {
  struct Case {
    const char* text;
    WindowState expected;
  };
  const Case cases[] = {
      {"", {}},
      {"not a key file at all \x01\xff", {}},
      {"[other]\nwidth=500\nheight=500\n", {}},
      // Below the window's minimum, in either direction.
      {"[window]\nwidth=419\nheight=800\nzoom=1.5\n", {.zoom = 1.5}},
      {"[window]\nwidth=500\nheight=399\n", {}},
      {"[window]\nwidth=420\nheight=400\n", {.width = 420, .height = 400}},
      // Half a size is no size.
      {"[window]\nwidth=500\n", {}},
      // Not numbers, not whole, absurd, negative, overflowing.
      {"[window]\nwidth=wide\nheight=800\n", {}},
      {"[window]\nwidth=500.5\nheight=800\n", {}},
      {"[window]\nwidth=500px\nheight=800\n", {}},
      {"[window]\nwidth=99999\nheight=800\n", {}},
      {"[window]\nwidth=-500\nheight=-800\n", {}},
      {"[window]\nwidth=1e400\nheight=800\n", {}},
      {"[window]\nwidth=16384\nheight=16384\n", {.width = 16384, .height = 16384}},
      // Zoom outside the steps' range or not a number.
      {"[window]\nzoom=0.3\n", {}},
      {"[window]\nzoom=3.5\n", {}},
      {"[window]\nzoom=nan\n", {}},
      {"[window]\nzoom=inf\n", {}},
      {"[window]\nzoom=\n", {}},
      {"[window]\nzoom=0.5\n", {.zoom = 0.5}},
      {"[window]\nzoom=3\n", {.zoom = 3.0}},
      // A key file with a good value and a bad one keeps the good one.
      {"[window]\nwidth=600\nheight=700\nzoom=x\n", {.width = 600, .height = 700}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_window_state(c.text, kLimits), c.expected) << c.text;
  }
}

TEST(WindowState, RespectsAMaximumOnlyAsAPair) {
  const std::string text = "[window]\nwidth=900\nheight=900\n";
  EXPECT_EQ(parse_window_state(text, kLimits), (WindowState{.width = 900, .height = 900}));
  const SizeLimits capped{
      .min_width = 420, .min_height = 400, .max_width = 610, .max_height = 1000};
  EXPECT_EQ(parse_window_state(text, capped), WindowState{});
  const SizeLimits width_only{.min_width = 420, .min_height = 400, .max_width = 610};
  EXPECT_EQ(parse_window_state(text, width_only), (WindowState{.width = 900, .height = 900}));
}

class WindowStateFile : public testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("quorvi-window-state-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::filesystem::path root_;
};

TEST_F(WindowStateFile, SavesPrivatelyAndLoadsBack) {
  const auto path = root_ / "state" / "quorvi" / "window.ini";
  EXPECT_EQ(load_window_state(path, kLimits), WindowState{});  // no file yet
  const WindowState state{.width = 430, .height = 650, .zoom = 1.1};
  ASSERT_TRUE(save_window_state(path, state));
  EXPECT_EQ(load_window_state(path, kLimits), state);

  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(path.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // Saving again replaces the whole file; nothing is left beside it.
  ASSERT_TRUE(save_window_state(path, WindowState{.zoom = 2.0}));
  EXPECT_EQ(load_window_state(path, kLimits), WindowState{.zoom = 2.0});
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(WindowStateFile, SurvivesWhatItCannotRead) {
  // A folder where the file should be, and a file where the folder should be.
  const auto folder = root_ / "a" / "window.ini";
  std::filesystem::create_directories(folder);
  EXPECT_EQ(load_window_state(folder, kLimits), WindowState{});
  EXPECT_FALSE(save_window_state(folder, WindowState{.zoom = 1.5}));

  std::filesystem::create_directories(root_);
  std::ofstream(root_ / "file") << "x";
  const auto under_file = root_ / "file" / "window.ini";
  EXPECT_EQ(load_window_state(under_file, kLimits), WindowState{});
  EXPECT_FALSE(save_window_state(under_file, WindowState{.zoom = 1.5}));
}

TEST(ZoomSteps, StepsThroughTheLevelsAndStopsAtTheEnds) {
  EXPECT_DOUBLE_EQ(zoom_in(1.0), 1.1);
  EXPECT_DOUBLE_EQ(zoom_out(1.0), 0.9);
  EXPECT_DOUBLE_EQ(zoom_in(0.67), 0.75);
  EXPECT_DOUBLE_EQ(zoom_out(0.75), 0.67);
  EXPECT_DOUBLE_EQ(zoom_in(3.0), 3.0);
  EXPECT_DOUBLE_EQ(zoom_out(0.5), 0.5);
  // Between steps (a hand-edited file): the nearest step that way.
  EXPECT_DOUBLE_EQ(zoom_in(1.3), 1.5);
  EXPECT_DOUBLE_EQ(zoom_out(1.3), 1.25);
  // Every step up has its way back down.
  for (double level : kZoomSteps) {
    if (level < 3.0) {
      EXPECT_DOUBLE_EQ(zoom_out(zoom_in(level)), level) << level;
    }
  }
}

TEST(ColorScheme, ReadsThePortalsValue) {
  struct Case {
    GVariant* value;
    PortalScheme expected;
  };
  const Case cases[] = {
      {g_variant_new_uint32(0), PortalScheme::kNoPreference},
      {g_variant_new_uint32(1), PortalScheme::kDark},
      {g_variant_new_uint32(2), PortalScheme::kLight},
      {g_variant_new_uint32(7), PortalScheme::kNoPreference},
      {g_variant_new_int32(1), PortalScheme::kNoPreference},
      {g_variant_new_string("dark"), PortalScheme::kNoPreference},
  };
  for (const Case& c : cases) {
    g_variant_ref_sink(c.value);
    EXPECT_EQ(portal_scheme_from_value(c.value), c.expected) << &c - cases;
    g_variant_unref(c.value);
  }
  EXPECT_EQ(portal_scheme_from_value(nullptr), PortalScheme::kNoPreference);
}

TEST(ColorScheme, KnowsDarkThemeNames) {
  EXPECT_TRUE(is_dark_theme_name("Adwaita:dark"));
  EXPECT_TRUE(is_dark_theme_name("Adwaita-dark"));
  EXPECT_TRUE(is_dark_theme_name("Yaru-dark"));
  EXPECT_FALSE(is_dark_theme_name("Adwaita"));
  EXPECT_FALSE(is_dark_theme_name("Darkroom"));
  EXPECT_FALSE(is_dark_theme_name("dark"));
  EXPECT_FALSE(is_dark_theme_name(""));
  EXPECT_FALSE(is_dark_theme_name(nullptr));
}

}  // namespace
}  // namespace quorvi::platform
