/*
 * Tests how an export gets from a suggested name to a finished file. A format and a ticket are
 * derived from strings, the ticket is traded once for the chosen path, and the file is then
 * written through a temporary neighbour that finish_file puts in place or discard_file drops. The
 * folder tests play the outside writer themselves: after start_file they remove the temporary
 * file, usually make another under the same name, and then check what finish_file does with it.
 * The last test compares the script text that reports each stage to the page.
 */
#include "export/save_plan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace quorvi::exports {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as written. A file that can't be opened reads as an empty string.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Gives each test an empty directory of its own, so that entries() can prove no temporary file was
// left behind.
class Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/quorvi-export-test-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
  }
  void TearDown() override { fs::remove_all(dir); }
  std::size_t entries() const {
    // The iterator skips only "." and "..", so hidden temporary files are counted too.
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}));
  }
  fs::path dir;
};

TEST(ExportFormat, FollowsTheChosenName) {
  // Only the last extension decides, in any letter case: "a.json.md" is Markdown. ".json" counts
  // as a bare name without an extension, so it falls to Markdown as well.
  const struct {
    const char* name;
    Format format;
  } cases[] = {{"a.json", Format::kJson},    {"a.JSON", Format::kJson},
               {"a.md", Format::kMarkdown},  {"a.json.md", Format::kMarkdown},
               {"json", Format::kMarkdown},  {"a", Format::kMarkdown},
               {".json", Format::kMarkdown}, {"笔记.Json", Format::kJson}};
  for (const auto& c : cases) EXPECT_EQ(format_for(c.name), c.format) << c.name;
}

TEST(ExportName, IsTheLocalDateWithTwoDigitParts) {
  EXPECT_EQ(suggested_name(2026, 3, 7), "quorvi-笔记-2026-03-07.md");
  EXPECT_EQ(suggested_name(2026, 12, 31), "quorvi-笔记-2026-12-31.md");
}

TEST(ExportTicket, IsReadOnlyFromItsOwnFragment) {
  const std::string ticket(32, 'a');
  EXPECT_EQ(ticket_in("blob:quorvi://localhost/x#quorvi-export=" + ticket), ticket);
  // Near misses, each off by one thing: no fragment, an empty one, 31 or 33 characters instead of
  // 32, capitals, another key, and a trailing character.
  for (const std::string& uri : std::vector<std::string>{
           std::string("blob:quorvi://localhost/x"), std::string("blob:quorvi://localhost/x#"),
           "blob:quorvi://localhost/x#quorvi-export=" + std::string(31, 'a'),
           "blob:quorvi://localhost/x#quorvi-export=" + std::string(33, 'a'),
           "blob:quorvi://localhost/x#quorvi-export=" + std::string(32, 'A'),
           "blob:quorvi://localhost/x#other=" + ticket,
           "blob:quorvi://localhost/x#quorvi-export=" + ticket + "&"}) {
    EXPECT_EQ(ticket_in(uri), std::nullopt) << uri;
  }
  EXPECT_EQ(without_fragment("blob:quorvi://localhost/x#quorvi-export=1"),
            "blob:quorvi://localhost/x");
}

TEST(ExportTicket, OpensTheNewestChoiceOnce) {
  int n = 0;
  // A predictable ticket source: 31 a's and a digit, so the first choice gets "...0" and the
  // second "...1", both of the full 32 characters.
  SavePlan plan([&n] { return std::string(31, 'a') + static_cast<char>('0' + n++); });
  EXPECT_EQ(plan.take(std::string(32, 'a')), std::nullopt);  // nothing chosen yet
  const std::string first = plan.choose("/home/u/a.md");
  const std::string second = plan.choose("/home/u/b.md");
  EXPECT_NE(first, second);
  EXPECT_EQ(plan.take(first), std::nullopt);  // forgotten by the newer choice
  EXPECT_EQ(plan.take(second), fs::path("/home/u/b.md"));
  EXPECT_EQ(plan.take(second), std::nullopt);  // used
}

TEST(ExportTicket, IsRandomHex) {
  const std::string a = SavePlan::random_ticket();
  const std::string b = SavePlan::random_ticket();
  EXPECT_NE(a, b);
  // Passing the ticket through ticket_in ties generator and parser together: a change of length or
  // alphabet in one alone fails here.
  EXPECT_TRUE(ticket_in("blob:x#quorvi-export=" + a).has_value());
}

TEST_F(Folder, WritesThroughAHiddenTemporaryFileWithTheUmasksModes) {
  const fs::path chosen = dir / "notes.md";
  // A new file under 027 gets 0666 & ~027 = 0640. The umask is restored before finish_file runs,
  // so the mode has to be remembered from start_file.
  const mode_t previous = umask(027);
  auto file = start_file(chosen);
  umask(previous);
  ASSERT_TRUE(file) << file.error().text;
  EXPECT_EQ(file->temporary.parent_path(), dir);
  EXPECT_TRUE(file->temporary.filename().string().starts_with(".notes.md."));
  EXPECT_FALSE(fs::exists(chosen));
  // The writer replaces the file with modes of its own.
  fs::remove(file->temporary);
  std::ofstream(file->temporary, std::ios::binary) << "# a\n";
  // Deliberately not the expected 0640, so the check below fails if the writer's own mode
  // survives.
  chmod(file->temporary.c_str(), 0600);
  ASSERT_TRUE(finish_file(*file));
  EXPECT_EQ(read(chosen), "# a\n");
  struct stat status {};
  ASSERT_EQ(stat(chosen.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);
  EXPECT_EQ(entries(), 1u);
}

mode_t mode_of(const fs::path& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return 07777;  // matches no expected mode
  return status.st_mode & 07777;
}

// Exporting over a file keeps its permission bits, while it is written and
// after; a new file gets what the umask gives.
TEST_F(Folder, KeepsTheModesOfTheFileItReplaces) {
  // The mode comes from the existing file if there is one, so 0640 stays 0640 even under 077.
  // Otherwise it is 0666 less the umask: 0644 under 022, 0600 under 077.
  const struct {
    const char* what;
    std::optional<mode_t> existing;  // none: no file there yet
    mode_t umask;
    mode_t expected;
  } cases[] = {
      {"private file under a permissive umask", 0600, 022, 0600},
      {"group-readable file under a permissive umask", 0640, 022, 0640},
      {"group-readable file under a strict umask", 0640, 077, 0640},
      {"new file", std::nullopt, 022, 0644},
      {"new file under a strict umask", std::nullopt, 077, 0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path chosen = dir / "notes.md";
    // Clears the previous round's result, without which the "new file" cases would find an
    // existing file.
    fs::remove(chosen);
    if (c.existing) {
      std::ofstream(chosen) << "old";
      // Set explicitly, because the mode the stream creates the file with depends on the process's
      // umask.
      ASSERT_EQ(chmod(chosen.c_str(), *c.existing), 0);
    }
    // Stays in force until the writer's file exists, so that file gets the wrong mode in some
    // cases: 0644 where 0600 is expected, or 0600 where 0640 is. finish_file must correct it both
    // ways.
    const mode_t previous = umask(c.umask);
    auto file = start_file(chosen);
    ASSERT_TRUE(file) << file.error().text;
    EXPECT_EQ(file->mode, c.expected);
    EXPECT_EQ(mode_of(file->temporary), c.expected);
    // The writer makes the file anew under the umask, as a download does.
    fs::remove(file->temporary);
    std::ofstream(file->temporary, std::ios::binary) << "# a\n";
    umask(previous);
    ASSERT_TRUE(finish_file(*file));
    EXPECT_EQ(read(chosen), "# a\n");
    EXPECT_EQ(mode_of(chosen), c.expected);
    EXPECT_EQ(entries(), 1u);
  }
}

TEST_F(Folder, SetsNoModesThroughALinkPutInPlaceOfTheTemporaryFile) {
  const fs::path chosen = dir / "notes.md";
  const fs::path other = dir / "other";
  std::ofstream(other) << "other";
  ASSERT_EQ(chmod(other.c_str(), 0600), 0);
  auto file = start_file(chosen);
  ASSERT_TRUE(file);
  fs::remove(file->temporary);
  fs::create_symlink(other, file->temporary);
  EXPECT_FALSE(finish_file(*file));
  // stat follows links, but this path is the target itself, so a mode set through the link would
  // show here.
  EXPECT_EQ(mode_of(other), 0600u);
  EXPECT_FALSE(fs::exists(chosen));
}

TEST_F(Folder, ReplacesAnEarlierFileOnlyWhenComplete) {
  const fs::path chosen = dir / "notes.json";
  std::ofstream(chosen) << "old";
  auto file = start_file(chosen);
  ASSERT_TRUE(file);
  // Starting an export must leave the old contents readable. Only finish_file may replace them.
  EXPECT_EQ(read(chosen), "old");
  discard_file(*file);
  EXPECT_EQ(read(chosen), "old");
  EXPECT_EQ(entries(), 1u);
}

TEST_F(Folder, FailsWithTheReasonWhereNothingCanBeWritten) {
  auto missing = start_file(dir / "no-such-folder" / "notes.md");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text.find("无法创建"), std::string::npos);
  auto file = start_file(dir / "notes.md");
  ASSERT_TRUE(file);
  fs::remove(file->temporary);  // the writer never made it
  EXPECT_FALSE(finish_file(*file));
  EXPECT_EQ(entries(), 0u);
}

TEST(ExportEvents, CarryTheirDetailAsData) {
  // The whole text is compared, so the order of the keys matters, and the quote in the name must
  // arrive escaped.
  EXPECT_EQ(
      chosen_script("ab", Format::kJson, "a\"b.json"),
      R"(window.dispatchEvent(new CustomEvent("quorvi-export", {detail: {"format":"json","name":"a\"b.json","stage":"chosen","ticket":"ab"}})))");
  EXPECT_EQ(
      cancelled_script(),
      R"(window.dispatchEvent(new CustomEvent("quorvi-export", {detail: {"stage":"cancelled"}})))");
  // The byte ff is not valid UTF-8 and comes out as the replacement character, ef bf bd, instead
  // of making the call fail.
  EXPECT_EQ(failed_script("x\xff</script>"),
            "window.dispatchEvent(new CustomEvent(\"quorvi-export\", {detail: "
            "{\"reason\":\"x\xef\xbf\xbd</script>\",\"stage\":\"failed\"}}))");
  EXPECT_NE(written_script("笔记.md").find(R"("stage":"written")"), std::string::npos);
}

}  // namespace
}  // namespace quorvi::exports
