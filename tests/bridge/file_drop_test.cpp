// What the shell takes of a drag, and the paths it reports to the page.
#include "bridge/file_drop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvi::bridge {
namespace {

// In these rows text/uri-list decides: a browser link offers it beside text/plain and is still
// taken, while text types by themselves leave the drag with the view.
TEST(FileDrop, DragsOfFilesAreTheShellsAndTextStaysWithTheView) {
  struct Case {
    const char* name;
    std::vector<std::string> offered;
    bool shell_takes;
  };
  const std::vector<Case> cases = {
      {"files from a file manager",
       {"x-special/gnome-copied-files", "text/uri-list", "UTF8_STRING"},
       true},
      {"a link from a browser", {"text/x-moz-url", "text/uri-list", "text/plain"}, true},
      {"selected text from another program", {"UTF8_STRING", "TEXT", "text/plain"}, false},
      {"selected text from a web page", {"text/html", "text/plain;charset=utf-8"}, false},
      {"nothing offered", {}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_file_drag(c.offered), c.shell_takes) << c.name;
}

// Lines are judged one by one, so an unusable entry does not spoil the rest: /kept comes through
// after six refused lines. Lines may end in CRLF, in LF or with the text itself.
TEST(FileDrop, PathsAreTheLocalFilesOfTheUriList) {
  struct Case {
    const char* name;
    std::string uri_list;
    std::vector<std::string> paths;
  };
  // Scheme and host are compared without regard to case. Escapes decode to bytes, so %E4%BD%A0
  // gives the three UTF-8 bytes of one character, while %00 drops the entry, since a path cannot
  // contain NUL.
  const std::vector<Case> cases = {
      {"one file", "file:///home/u/note.txt\r\n", {"/home/u/note.txt"}},
      {"several, with comments and blank lines",
       "# dragged\r\nfile:///a\r\n\r\nfile:///b/c\r\n",
       {"/a", "/b/c"}},
      {"percent-decoded", "file:///home/u/a%20b%E4%BD%A0.txt", {"/home/u/a b\xE4\xBD\xA0.txt"}},
      {"localhost is this machine", "FILE://LocalHost/etc/hosts\n", {"/etc/hosts"}},
      {"other hosts, other schemes and broken escapes are left out",
       "file://server/share/x\r\nhttps://example.com/a\r\nfile:///bad%zz\r\nfile:///nul%00\r\n"
       "file:///half%2\r\nfile:relative\r\nfile:///kept\r\n",
       {"/kept"}},
      {"query and fragment are not part of the path", "file:///a?b#c", {"/a"}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(dropped_paths(c.uri_list), c.paths) << c.name;
}

}  // namespace
}  // namespace quorvi::bridge
