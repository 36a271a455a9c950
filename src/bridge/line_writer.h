#pragma once

#include <string_view>

namespace quorvi::bridge {

// Writes whole lines straight to a file descriptor, with no buffer in between,
// so every line is out as soon as its line feed is (terminal, pipe or file
// alike). Does not own the descriptor.
class LineWriter {
 public:
  explicit LineWriter(int fd) : fd_(fd) {}

  // Writes `line` followed by a line feed. Returns false when the line was
  // lost (closed descriptor, broken pipe, ...); that is never fatal. With
  // SIGPIPE ignored, as the host does, a broken pipe is only EPIPE here.
  bool write_line(std::string_view line) const;

 private:
  int fd_;
};

}  // namespace quorvi::bridge
