/*
 * Drives the handler from make_log_command_handler, which writes the msg of a log call to a file
 * descriptor as one line and fulfils the call with null, or rejects it with a text that names the
 * fault. One fixture calls the handler directly and reads the output back from a temporary file,
 * the other gives it descriptors that cannot be written, and the last test puts it behind a Bridge
 * to go from record text to reply text. The fixtures wrap a lambda in a Resolver to catch the
 * answer as a plain Answer.
 */
#include "bridge/log_command.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/bridge.h"
#include "reply_decoder.h"

namespace quorvi::bridge {
namespace {

using nlohmann::json;

// The default, rejected with null, stands in for a call that was not answered.
struct Answer {
  bool fulfilled = false;
  json value;
};

// Sole owner of one descriptor. Copying is deleted so that the same number is not closed twice; a
// negative value means nothing is held.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    // Makes a second reset, or the destructor after an early reset, do nothing.
    fd_ = -1;
  }

 private:
  int fd_;
};

// Lets unique_ptr close the file; it does not call the deleter for a null pointer.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The log handler writing into a real temporary file, as it would to a
// redirected standard output.
class LogCommand : public ::testing::Test {
 protected:
  // Has to stay ahead of handler: members are initialized in declaration order and handler takes
  // its descriptor from file. Destruction runs in reverse, so the file stays open as long as the
  // handler exists.
  std::unique_ptr<std::FILE, FileCloser> file{std::tmpfile()};
  CommandHandler handler = make_log_command_handler(LineWriter(fileno(file.get())));

  // The resolver's lambda refers to the local answer, so the handler must settle the call before
  // it returns. A second answer and a missing one are both reported as failures.
  Answer call(std::string_view command, const json& args) {
    std::optional<Answer> answer;
    handler(command, args, Resolver([&](bool fulfilled, const json& value) {
              EXPECT_FALSE(answer.has_value()) << "answered twice";
              answer = Answer{fulfilled, value};
            }));
    EXPECT_TRUE(answer.has_value()) << "never answered";
    return answer.value_or(Answer{});
  }

  // Reads the whole file back from the start. LineWriter writes through the same descriptor, so
  // both share one file offset, which this read moves to the end. Appending by length keeps NUL
  // bytes in the text.
  std::string written() const {
    std::string text;
    std::rewind(file.get());
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;) {
      text.append(buffer, n);
    }
    return text;
  }
};

TEST_F(LogCommand, WritesOneLineAndAnswersNull) {
  struct Row {
    const char* name;
    json args;
    std::string line;
  };
  // 1 << 20 is 1,048,576 characters; the line must arrive whole.
  const std::string long_message(1 << 20, 'z');
  // The handler adds its own newline even when msg ends in one. In the NUL row the lengths are
  // explicit because a C string would stop early: 15 characters of prefix, 3 of message and the
  // newline make 19.
  const std::vector<Row> rows = {
      {"plain", {{"msg", "hello"}}, "debug msg is : hello\n"},
      {"empty", {{"msg", ""}}, "debug msg is : \n"},
      {"line breaks kept", {{"msg", "one\ntwo\r\n"}}, "debug msg is : one\ntwo\r\n\n"},
      {"non-ASCII", {{"msg", "发布失败：✓ 😀"}}, "debug msg is : 发布失败：✓ 😀\n"},
      {"NUL inside", {{"msg", std::string("a\0b", 3)}}, std::string("debug msg is : a\0b\n", 19)},
      {"very long", {{"msg", long_message}}, "debug msg is : " + long_message + "\n"},
      {"extra arguments ignored",
       {{"msg", "x"}, {"level", 3}, {"tags", {"a"}}, {"message", nullptr}},
       "debug msg is : x\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(ftruncate(fileno(file.get()), 0), 0);
    // ftruncate leaves the offset where it was. Without this seek the next line would start at the
    // old position, with NUL bytes filling the gap before it.
    ASSERT_EQ(lseek(fileno(file.get()), 0, SEEK_SET), 0);
    const Answer answer = call("log", row.args);
    EXPECT_TRUE(answer.fulfilled);
    EXPECT_TRUE(answer.value.is_null());
    EXPECT_EQ(written(), row.line);
  }
}

TEST_F(LogCommand, LinesAppearInCallOrder) {
  for (const char* msg : {"first", "second", "third"}) call("log", {{"msg", msg}});
  EXPECT_EQ(written(), "debug msg is : first\ndebug msg is : second\ndebug msg is : third\n");
}

// A missing key and a value of the wrong type differ only after the common prefix. Booleans and
// numbers are quoted with their value, while null, sequences and maps are named by kind, whatever
// they contain.
TEST_F(LogCommand, UnusableMsgFailsTheCallAndWritesNothing) {
  struct Row {
    const char* args;
    const char* error;
  };
  for (const auto& row : {
           Row{R"({})", "command log missing required key msg"},
           Row{R"({"message":"hi"})", "command log missing required key msg"},
           Row{R"({"msg":null})", "invalid type: null, expected a string"},
           Row{R"({"msg":true})", "invalid type: boolean `true`, expected a string"},
           Row{R"({"msg":false})", "invalid type: boolean `false`, expected a string"},
           Row{R"({"msg":5})", "invalid type: integer `5`, expected a string"},
           Row{R"({"msg":1.5})", "invalid type: floating point `1.5`, expected a string"},
           Row{R"({"msg":[]})", "invalid type: sequence, expected a string"},
           Row{R"({"msg":["hi"]})", "invalid type: sequence, expected a string"},
           Row{R"({"msg":{}})", "invalid type: map, expected a string"},
           Row{R"({"msg":{"text":"hi"}})", "invalid type: map, expected a string"},
       }) {
    SCOPED_TRACE(row.args);
    const Answer answer = call("log", json::parse(row.args));
    EXPECT_FALSE(answer.fulfilled);
    EXPECT_EQ(answer.value, std::string("invalid args `msg` for command `log`: ") + row.error);
  }
  // The file is not truncated between rows, so one check at the end covers them together.
  EXPECT_EQ(written(), "");
}

// Integers are number literals with no fraction or exponent that fit in 64
// bits (signed, or unsigned when positive); every other number is a double,
// shown in its shortest round-trip form with ".0" added when it would
// otherwise read as an integer (beyond 64 bits that is the double's exact
// value: 2^64 for 18446744073709551616).
TEST_F(LogCommand, NumbersAreTypedAsIntegerOrFloatingPoint) {
  struct Row {
    const char* msg;
    const char* found;
  };
  // An integer -0 loses its sign but the double -0.0 keeps it. -9223372036854775809 is one below
  // the signed range, so it becomes a double and rounds to -9223372036854775808.0. 1e+21 gets no
  // ".0" because the exponent already sets it apart from an integer.
  for (const auto& row : {
           Row{"0", "integer `0`"},
           Row{"-0", "integer `0`"},
           Row{"-5", "integer `-5`"},
           Row{"9223372036854775807", "integer `9223372036854775807`"},
           Row{"-9223372036854775808", "integer `-9223372036854775808`"},
           Row{"18446744073709551615", "integer `18446744073709551615`"},
           Row{"18446744073709551616", "floating point `18446744073709551616.0`"},
           Row{"-9223372036854775809", "floating point `-9223372036854775808.0`"},
           Row{"1.5", "floating point `1.5`"},
           Row{"-1.5", "floating point `-1.5`"},
           Row{"1.0", "floating point `1.0`"},
           Row{"-0.0", "floating point `-0.0`"},
           Row{"0.1", "floating point `0.1`"},
           Row{"1e2", "floating point `100.0`"},
           Row{"1E+2", "floating point `100.0`"},
           Row{"2.5e-7", "floating point `2.5e-07`"},
           Row{"1e21", "floating point `1e+21`"},
           Row{"-1.7976931348623157e308", "floating point `-1.7976931348623157e+308`"},
       }) {
    SCOPED_TRACE(row.msg);
    // The literal is spliced into the text unquoted, so the JSON parser decides its type; a value
    // built in C++ would skip that step.
    const Answer answer = call("log", json::parse(std::string(R"({"msg":)") + row.msg + "}"));
    EXPECT_FALSE(answer.fulfilled);
    EXPECT_EQ(answer.value, std::string("invalid args `msg` for command `log`: invalid type: ") +
                                row.found + ", expected a string");
  }
}

// The name must match exactly, including case and spaces, and is echoed unchanged in the
// rejection. At this level __initialized is just another unknown name.
TEST_F(LogCommand, OtherCommandNamesAreNotFound) {
  for (const char* name : {"Log", "LOG", "log ", " log", "logs", "", "__initialized", "命令"}) {
    SCOPED_TRACE(name);
    const Answer answer = call(name, {{"msg", "hi"}});
    EXPECT_FALSE(answer.fulfilled);
    EXPECT_EQ(answer.value, std::string("command ") + name + " not found");
  }
  EXPECT_EQ(written(), "");
}

// Standard output that cannot be written loses the line but not the answer.
class UnwritableOutput : public ::testing::Test {
 protected:
  // Writing to a pipe without a reader raises SIGPIPE, which by default ends the process. Ignoring
  // it makes the write fail with an error instead; the former handler is kept for TearDown to
  // restore.
  void SetUp() override { previous_ = std::signal(SIGPIPE, SIG_IGN); }
  void TearDown() override { std::signal(SIGPIPE, previous_); }

  static Answer log_to(int fd) {
    std::optional<Answer> answer;
    // The handler is a temporary that is gone after this statement, so the answer has to arrive
    // during the call.
    make_log_command_handler(LineWriter(fd))("log", {{"msg", "into the void"}},
                                             Resolver([&](bool fulfilled, const json& value) {
                                               answer = Answer{fulfilled, value};
                                             }));
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(Answer{});
  }

 private:
  using Handler = void (*)(int);
  Handler previous_ = SIG_DFL;
};

TEST_F(UnwritableOutput, BrokenPipeStillAnswers) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  UniqueFd reader(ends[0]);
  UniqueFd writer(ends[1]);
  // With its read end closed, the pipe fails on writing.
  reader.reset();

  // write_line reports the loss by returning false; the handler fulfils the call all the same, as
  // the loop shows.
  EXPECT_FALSE(LineWriter(writer.get()).write_line("lost"));
  for (int i = 0; i < 3; ++i) {  // and again: the host keeps going
    const Answer answer = log_to(writer.get());
    EXPECT_TRUE(answer.fulfilled);
    EXPECT_TRUE(answer.value.is_null());
  }
}

TEST_F(UnwritableOutput, ClosedDescriptorStillAnswers) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  UniqueFd reader(ends[0]);
  // Not put into a UniqueFd, which would close the number a second time. The number stays unusable
  // as long as no descriptor is opened before the writes below, since the system may hand it out
  // again.
  const int closed = ends[1];
  ::close(closed);

  EXPECT_FALSE(LineWriter(closed).write_line("lost"));
  const Answer answer = log_to(closed);
  EXPECT_TRUE(answer.fulfilled);
  EXPECT_TRUE(answer.value.is_null());
}

// The whole host half: record text in, line out, reply text to the page.
TEST(LogThroughBridge, RecordToLineAndReply) {
  // Declared before the bridge so that the descriptor used by its handler is still open when the
  // bridge is destroyed.
  std::unique_ptr<std::FILE, FileCloser> file{std::tmpfile()};
  std::vector<std::string> replies;
  Bridge bridge(
      make_log_command_handler(LineWriter(fileno(file.get()))), [](auto, const auto&, Resolver) {},
      [](std::string) {});
  const auto receive = [&](std::string_view record) {
    bridge.receive(record, [&](std::string text) { replies.push_back(std::move(text)); });
  };

  // One success, one missing key and one unknown name. The first is answered on its callback id
  // 17, the other two on their error ids 20 and 22.
  receive(R"({"cmd":"log","callback":17,"error":18,"msg":"desktop ready to request api"})");
  receive(R"({"cmd":"log","callback":19,"error":20})");
  receive(R"({"cmd":"Log","callback":21,"error":22,"msg":"x"})");

  ASSERT_EQ(replies.size(), 3U);
  const auto ok = testing::decode_reply(replies[0]);
  const auto missing = testing::decode_reply(replies[1]);
  const auto unknown = testing::decode_reply(replies[2]);
  ASSERT_TRUE(ok && missing && unknown);
  EXPECT_EQ(ok->callback, 17U);
  EXPECT_TRUE(ok->value.is_null());
  EXPECT_EQ(missing->callback, 20U);
  EXPECT_EQ(missing->value,
            "invalid args `msg` for command `log`: command log missing required key msg");
  EXPECT_EQ(unknown->callback, 22U);
  EXPECT_EQ(unknown->value, "command Log not found");

  // The handler wrote through the descriptor, so the stream goes back to the start before reading.
  // The two rejected calls must have added nothing after the first line.
  std::rewind(file.get());
  char buffer[128] = {};
  const auto n = std::fread(buffer, 1, sizeof buffer - 1, file.get());
  EXPECT_EQ(std::string(buffer, n), "debug msg is : desktop ready to request api\n");
}

}  // namespace
}  // namespace quorvi::bridge
