#pragma once

#include <functional>

namespace quorvi::platform {

// Runs `task` on the thread of the default main context (the GTK thread).
// Callable from any thread; the task runs on a later turn of the loop.
void post_to_main_loop(std::function<void()> task);

}  // namespace quorvi::platform
