#pragma once

namespace quorvi::platform {

// The page's zoom levels, as browsers step through them.
inline constexpr double kZoomSteps[] = {0.5,  0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                        1.25, 1.5,  1.75, 2.0, 2.5, 3.0};

// The next level above `level` (the largest stays); a level between steps
// (a hand-edited file) moves to the nearest step in that direction.
double zoom_in(double level);

// The next level below `level` (the smallest stays).
double zoom_out(double level);

}  // namespace quorvi::platform
