// Posts the input as one call record. Besides "no crash", every record gets
// exactly one answer (a reply text for one of its own callbacks, or a
// console error), even when a handler settles its resolver twice or late.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/bridge.h"
#include "bridge/call_record.h"
#include "bridge/line_writer.h"
#include "bridge/log_command.h"

namespace {

using nlohmann::json;
using quorvi::bridge::Bridge;
using quorvi::bridge::Resolver;

// The log command's lines go nowhere; the descriptor is closed at exit.
class DevNull {
 public:
  DevNull() : fd_(::open("/dev/null", O_WRONLY | O_CLOEXEC)) {}
  ~DevNull() {
    if (fd_ >= 0) ::close(fd_);
  }
  DevNull(const DevNull&) = delete;
  DevNull& operator=(const DevNull&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "property violated: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const DevNull dev_null;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  std::vector<std::string> scripts;  // console reports
  std::vector<std::string> replies;
  std::vector<Resolver> held;  // services answer after receive() returns
  const auto log_handler =
      quorvi::bridge::make_log_command_handler(quorvi::bridge::LineWriter(dev_null.fd()));
  Bridge bridge(
      [&](std::string_view command, const json& args, Resolver resolver) {
        // Answer through the real handler, then try to answer again.
        Resolver& call = held.emplace_back(std::move(resolver));
        log_handler(command, args, Resolver([&call](bool fulfilled, const json& value) {
                      if (fulfilled) {
                        call.respond(value);
                      } else {
                        call.reject(value);
                      }
                    }));
        call.fail("second answer");
      },
      [&](std::string_view group, const json& message, Resolver resolver) {
        // Echo the message so arbitrary JSON reaches the reply text.
        if (group.size() % 2 == 0) {
          resolver.respond(message);
          resolver.reject(message);
        } else {
          held.push_back(std::move(resolver));
        }
      },
      [&](std::string script) {
        check(!script.empty(), "empty script");
        scripts.push_back(std::move(script));
      });

  bridge.receive(text, [&](std::string reply) { replies.push_back(std::move(reply)); });
  for (auto& resolver : held) {
    resolver.reject("late");
    resolver.respond(nullptr);
  }
  // Every handler here answers, so each record gets exactly one answer,
  // except the page-load notice, which gets none; a broken record gets one
  // console report instead.
  const auto parsed = quorvi::bridge::parse_call_record(text);
  if (!parsed) {
    check(scripts.size() == 1 && replies.empty(), "a broken record not reported exactly once");
    return 0;
  }
  const std::size_t expected = parsed->cmd == "__initialized" ? 0 : 1;
  check(scripts.empty(), "a console report for a call record");
  check(replies.size() == expected, "a call not answered exactly once");
  // An answer goes to one of the record's own callbacks.
  if (expected == 1) {
    const json reply = json::parse(replies.front());
    check(reply.is_array() && reply.size() == 2 && reply[0].is_number_unsigned(),
          "a reply that is not [id, value]");
    const auto id = reply[0].get<std::uint64_t>();
    check(id == parsed->callback || id == parsed->error, "answer to a foreign callback");
  }
  return 0;
}
