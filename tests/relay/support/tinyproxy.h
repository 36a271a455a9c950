// A real HTTP proxy for the relay tests: tinyproxy on 127.0.0.1, with a
// generated configuration, run in the foreground and stopped at the end.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace quorvi::relay::testing {

class Tinyproxy {
 public:
  // CONNECT tunnels are allowed to `connect_port` only (every other port is
  // refused with 403).
  explicit Tinyproxy(std::uint16_t connect_port);
  ~Tinyproxy();
  Tinyproxy(const Tinyproxy&) = delete;
  Tinyproxy& operator=(const Tinyproxy&) = delete;

  // "http://127.0.0.1:PORT".
  std::string url() const;
  // What the proxy has logged so far (requests, CONNECT targets).
  std::string log() const;

 private:
  std::string dir_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

// A loopback port that nothing listens on (it was free a moment ago).
std::uint16_t unused_port();

}  // namespace quorvi::relay::testing
