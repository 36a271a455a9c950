#include "bridge/line_writer.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace quorvi::bridge {

bool LineWriter::write_line(std::string_view line) const {
  // One write for the whole line keeps lines from interleaving with other
  // writers of the same pipe as far as the kernel allows.
  std::string buffer;
  buffer.reserve(line.size() + 1);
  buffer.append(line);
  buffer.push_back('\n');

  std::string_view rest = buffer;
  while (!rest.empty()) {
    const ssize_t written = ::write(fd_, rest.data(), rest.size());
    if (written >= 0) {
      rest.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // Someone handed us a non-blocking descriptor: wait until it drains.
      pollfd ready{fd_, POLLOUT, 0};
      if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return false;
      continue;
    }
    return false;  // EPIPE, EBADF, EIO, ENOSPC...: the line is lost.
  }
  return true;
}

}  // namespace quorvi::bridge
