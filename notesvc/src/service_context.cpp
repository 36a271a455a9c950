/*
 * Reads the wall clock in whole seconds, so it follows system time changes.
 */
#include "service_context.h"

#include <chrono>

namespace notesvc {

std::int64_t system_clock_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace notesvc
