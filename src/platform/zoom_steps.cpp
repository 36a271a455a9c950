#include "platform/zoom_steps.h"

#include <algorithm>
#include <iterator>

namespace quorvi::platform {

namespace {
// Levels this close count as equal: 0.67 read back from a file is 0.67.
constexpr double kSame = 1e-6;
}  // namespace

double zoom_in(double level) {
  const auto* next = std::find_if(std::begin(kZoomSteps), std::end(kZoomSteps),
                                  [level](double step) { return step > level + kSame; });
  return next != std::end(kZoomSteps) ? *next : kZoomSteps[std::size(kZoomSteps) - 1];
}

double zoom_out(double level) {
  const auto next = std::find_if(std::rbegin(kZoomSteps), std::rend(kZoomSteps),
                                 [level](double step) { return step < level - kSame; });
  return next != std::rend(kZoomSteps) ? *next : kZoomSteps[0];
}

}  // namespace quorvi::platform
