#pragma once

#include "bridge/line_writer.h"
#include "bridge/resolver.h"

namespace quorvi::bridge {

// The application's one command handler. `log` writes
// "debug msg is : <msg>" as one line to `out` and answers null; a bad `msg`
// fails the call with the argument error; any other command name is rejected
// with "command <name> not found". A lost line still gets its answer.
CommandHandler make_log_command_handler(LineWriter out);

}  // namespace quorvi::bridge
