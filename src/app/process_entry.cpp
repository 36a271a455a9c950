/*
 * Runs the program body behind one exception handler that decides the exit status.
 */
#include "app/process_entry.h"

#include <csignal>
#include <cstdio>
#include <exception>

namespace quorvi::app {

int run_process(std::string_view prefix, const std::function<int()>& body) {
  std::signal(SIGPIPE, SIG_IGN);
  try {
    return body();
  } catch (const std::exception& error) {
    // The precision bounds the print, since a string_view need not be null-terminated.
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(prefix.size()), prefix.data(),
                 error.what());
    return 101;
  }
}

}  // namespace quorvi::app
