// The JSONTestSuite parsing corpus fed to the host half as call records:
// y_ files are JSON (none of them is a call record), n_ files are not, and
// the i_ files may go either way but must neither crash nor hang.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bridge/bridge.h"
#include "bridge/call_record.h"
#include "reply_decoder.h"

namespace quorvi::bridge {
namespace {

namespace fs = std::filesystem;

struct Sample {
  std::string name;
  std::string text;
};

// Loads the corpus files whose names start with the prefix and an underscore, so 'y' picks y_*.
std::vector<Sample> samples(char prefix) {
  std::vector<Sample> found;
  for (const auto& entry : fs::directory_iterator(QUORVI_JSON_TEST_PARSING_DIR)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || name.size() < 2 || name[0] != prefix || name[1] != '_') {
      continue;
    }
    // Binary mode and the stream iterators keep the bytes exactly as stored, including NULs and
    // invalid UTF-8, which a parsing corpus needs.
    std::ifstream in(entry.path(), std::ios::binary);
    found.push_back({name, std::string(std::istreambuf_iterator<char>(in), {})});
  }
  // Directory iteration has no defined order; sorting by name keeps runs comparable.
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  return found;
}

// What the page would see for `text`: the scripts and replies the bridge hands over.
std::vector<std::string> scripts_for(std::string_view text, int& commands, int& services) {
  // Console scripts and replies share this vector, so a size of one means one output of either
  // kind; callers decode it as a console error to tell which.
  std::vector<std::string> scripts;
  // The handlers add to the caller's counters and do not answer, so the caller has to start both
  // at zero.
  Bridge bridge([&](auto, const auto&, Resolver) { ++commands; },
                [&](auto, const auto&, Resolver) { ++services; },
                [&](std::string script) { scripts.push_back(std::move(script)); });
  bridge.receive(text, [&](std::string reply) { scripts.push_back(std::move(reply)); });
  return scripts;
}

class JsonTestSuite : public ::testing::Test {
 protected:
  // A fatal failure in SetUp skips the test body, so a missing corpus shows up as a message with
  // its path and not as an exception from the directory iterator.
  void SetUp() override {
    ASSERT_TRUE(fs::is_directory(QUORVI_JSON_TEST_PARSING_DIR))
        << "missing corpus: " << QUORVI_JSON_TEST_PARSING_DIR;
  }
};

TEST_F(JsonTestSuite, AcceptedFilesParseButAreNoCallRecords) {
  const auto files = samples('y');
  // With no files the loop below would check nothing and the test would pass.
  ASSERT_FALSE(files.empty());
  for (const auto& [name, text] : files) {
    SCOPED_TRACE(name);
    const auto parsed = parse_call_record(text);
    if (!parsed) {
      // The text is valid JSON, so a refusal here has to be about its shape.
      EXPECT_FALSE(parsed.error().not_json) << parsed.error().text;
      int commands = 0;
      int services = 0;
      const auto scripts = scripts_for(text, commands, services);
      ASSERT_EQ(scripts.size(), 1U);
      const auto message = testing::decode_console_error(scripts[0]);
      ASSERT_TRUE(message.has_value()) << scripts[0];
      EXPECT_TRUE(message->starts_with("JSON error: ")) << *message;
      EXPECT_EQ(commands + services, 0);
    }
  }
}

// Each file is tried twice: parse_call_record must refuse it with not_json set, and a Bridge must
// turn the same text into one console error without calling a handler.
TEST_F(JsonTestSuite, RejectedFilesAreJsonErrorsWithNoReply) {
  const auto files = samples('n');
  ASSERT_FALSE(files.empty());
  for (const auto& [name, text] : files) {
    SCOPED_TRACE(name);
    const auto parsed = parse_call_record(text);
    ASSERT_FALSE(parsed.ok());
    EXPECT_TRUE(parsed.error().not_json) << parsed.error().text;

    int commands = 0;
    int services = 0;
    const auto scripts = scripts_for(text, commands, services);
    ASSERT_EQ(scripts.size(), 1U);
    const auto message = testing::decode_console_error(scripts[0]);
    ASSERT_TRUE(message.has_value()) << scripts[0];
    EXPECT_TRUE(message->starts_with("JSON error: ")) << *message;
    EXPECT_EQ(commands + services, 0);
  }
}

TEST_F(JsonTestSuite, ImplementationDefinedFilesNeitherCrashNorHang) {
  const auto files = samples('i');
  ASSERT_FALSE(files.empty());
  for (const auto& [name, text] : files) {
    SCOPED_TRACE(name);
    int commands = 0;
    int services = 0;
    const auto scripts = scripts_for(text, commands, services);
    // A refused file gives one console error, while a file that was routed would give nothing,
    // because the counting handlers leave the call open.
    EXPECT_LE(scripts.size(), 1U);
  }
}

}  // namespace
}  // namespace quorvi::bridge
