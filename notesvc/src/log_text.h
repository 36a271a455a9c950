#pragma once

#include <string>
#include <string_view>

namespace notesvc {

// Outside text (request paths, addresses) made safe for a one-line log entry:
// control characters become '?', and long text is cut.
std::string printable(std::string_view text);

}  // namespace notesvc
