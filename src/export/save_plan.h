// Where the notes the page exports may be written: only to the file the user
// chose in the save dialog, each choice good for one download. The page is
// told the outcome of every step through one window event.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "result/result.h"

namespace quorvi::exports {

// The window event that tells the page how an export stands; its detail is
// {stage} with "chosen" (plus ticket, format and name), "cancelled",
// "written" (plus name) or "failed" (plus reason).
inline constexpr std::string_view kExportEvent = "quorvi-export";

// The fragment the page puts after its Blob URL: "#quorvi-export=TICKET".
inline constexpr std::string_view kTicketFragment = "#quorvi-export=";

enum class Format { kMarkdown, kJson };

// JSON when the chosen name ends in ".json" (any case), else Markdown.
Format format_for(const std::filesystem::path& chosen);

// The name the save dialog proposes for a local date: "quorvi-笔记-YYYY-MM-DD.md".
std::string suggested_name(int year, int month, int day);

// The ticket a page download carries, from its address; none when it has
// no (well-formed) ticket fragment.
std::optional<std::string> ticket_in(std::string_view uri);

// The address to download: `uri` without its fragment.
std::string without_fragment(std::string_view uri);

// A file being written: the download goes to `temporary`, which becomes
// `chosen` once it is complete.
struct PendingFile {
  std::filesystem::path temporary;
  std::filesystem::path chosen;
  unsigned mode = 0;  // the replaced file's permission bits, else what the umask gave
};

// The user's choice and what became of it. Tickets are 32 hex digits from the
// system's random source; only the newest choice is ever good, once.
class SavePlan {
 public:
  using RandomSource = std::function<std::string()>;
  explicit SavePlan(RandomSource random = random_ticket);

  // Records the file the user chose and returns its ticket. An earlier
  // choice not yet used is forgotten.
  std::string choose(std::filesystem::path chosen);

  // The chosen file for `ticket`, once: a second use, another ticket or a
  // forgotten one finds nothing.
  std::optional<std::filesystem::path> take(std::string_view ticket);

  static std::string random_ticket();

 private:
  RandomSource random_;
  std::string ticket_;
  std::filesystem::path chosen_;
};

// Creates the temporary file beside `chosen` (a hidden name of its own,
// created new). When `chosen` is an existing regular file, the temporary file
// takes that file's permission bits; otherwise the ones the user's umask
// gives new files.
Result<PendingFile> start_file(const std::filesystem::path& chosen,
                               const SavePlan::RandomSource& random = SavePlan::random_ticket);

// Gives the complete temporary file the pending file's mode and puts it in
// place of `chosen`; on failure the temporary file is removed.
Result<void> finish_file(const PendingFile& file);

// Removes the temporary file of a download that did not complete.
void discard_file(const PendingFile& file);

// Scripts dispatching kExportEvent in the page (texts as UTF-8; invalid
// sequences become U+FFFD). `name` is the chosen file's base name.
std::string chosen_script(std::string_view ticket, Format format, std::string_view name);
std::string cancelled_script();
std::string written_script(std::string_view name);
std::string failed_script(std::string_view reason);

}  // namespace quorvi::exports
