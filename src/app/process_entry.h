#pragma once

#include <functional>
#include <string_view>

namespace quorvi::app {

// Runs `body` as the whole process and returns its exit status. A closed or
// broken standard output costs log lines, not the process (SIGPIPE is
// ignored); a failure that escapes `body` is printed on standard error after
// `prefix` and ends the process with status 101.
int run_process(std::string_view prefix, const std::function<int()>& body);

}  // namespace quorvi::app
