#include "export/save_plan.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <utility>

namespace quorvi::exports {

namespace {

constexpr std::size_t kTicketLength = 32;

bool is_ticket(std::string_view text) {
  if (text.size() != kTicketLength) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Compares without stopping at the first difference: how long a wrong
// guess takes tells nothing about the ticket.
bool same_ticket(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

std::string event_script(const nlohmann::json& detail) {
  const auto replace = nlohmann::json::error_handler_t::replace;
  const nlohmann::json event = std::string(kExportEvent);
  return "window.dispatchEvent(new CustomEvent(" + event.dump(-1, ' ', false, replace) +
         ", {detail: " + detail.dump(-1, ' ', false, replace) + "}))";
}

std::string system_error(std::string_view what, const std::filesystem::path& path, int error) {
  return std::string(what) + " " + path.string() + "：" + std::strerror(error);
}

// Closes its descriptor when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The permission bits of the regular file an export replaces, if there is
// one: the export must not open up a file the user kept private.
std::optional<mode_t> replaced_file_mode(const std::filesystem::path& chosen) {
  struct stat status {};
  if (::stat(chosen.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return status.st_mode & 0777;
}

}  // namespace

Format format_for(const std::filesystem::path& chosen) {
  std::string extension = chosen.extension().string();
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension == ".json" ? Format::kJson : Format::kMarkdown;
}

std::string suggested_name(int year, int month, int day) {
  std::array<char, 16> date{};
  std::snprintf(date.data(), date.size(), "%04d-%02d-%02d", year, month, day);
  return std::string("quorvi-笔记-") + date.data() + ".md";
}

std::optional<std::string> ticket_in(std::string_view uri) {
  const std::size_t hash = uri.find('#');
  if (hash == std::string_view::npos) return std::nullopt;
  const std::string_view fragment = uri.substr(hash);
  if (!fragment.starts_with(kTicketFragment)) return std::nullopt;
  const std::string_view ticket = fragment.substr(kTicketFragment.size());
  if (!is_ticket(ticket)) return std::nullopt;
  return std::string(ticket);
}

std::string without_fragment(std::string_view uri) {
  return std::string(uri.substr(0, uri.find('#')));
}

SavePlan::SavePlan(RandomSource random) : random_(std::move(random)) {}

std::string SavePlan::random_ticket() {
  std::array<unsigned char, kTicketLength / 2> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("no random bytes: ") + std::strerror(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char byte : bytes) {
    text += kHex[byte >> 4];
    text += kHex[byte & 0xf];
  }
  return text;
}

std::string SavePlan::choose(std::filesystem::path chosen) {
  ticket_ = random_();
  chosen_ = std::move(chosen);
  return ticket_;
}

std::optional<std::filesystem::path> SavePlan::take(std::string_view ticket) {
  if (ticket_.empty() || !same_ticket(ticket, ticket_)) return std::nullopt;
  ticket_.clear();
  return std::exchange(chosen_, {});
}

Result<PendingFile> start_file(const std::filesystem::path& chosen,
                               const SavePlan::RandomSource& random) {
  const std::filesystem::path folder = chosen.parent_path();
  const std::optional<mode_t> replaced = replaced_file_mode(chosen);
  // Created no wider than the file it replaces (the umask may narrow it
  // further until the modes are set below), so the notes are never readable
  // by more people while they are being written.
  const mode_t create_mode = replaced.value_or(0666);
  // Hidden, and unlike any name a user picks; a clash only means another try.
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::filesystem::path temporary =
        folder / ("." + chosen.filename().string() + "." + random().substr(0, 12) + ".part");
    const Descriptor fd(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create_mode));
    if (fd.get() < 0) {
      if (errno == EEXIST) continue;
      return Error{system_error("无法创建", temporary, errno)};
    }
    if (replaced && ::fchmod(fd.get(), *replaced) != 0) {
      const int error = errno;
      ::unlink(temporary.c_str());
      return Error{system_error("无法设置权限", temporary, error)};
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
      const int error = errno;
      ::unlink(temporary.c_str());
      return Error{system_error("无法读取", temporary, error)};
    }
    return PendingFile{.temporary = std::move(temporary),
                       .chosen = chosen,
                       .mode = static_cast<unsigned>(status.st_mode & 07777)};
  }
  return Error{"无法在 " + folder.string() + " 中创建临时文件"};
}

Result<void> finish_file(const PendingFile& file) {
  // The writer may have made the file anew with modes of its own. The modes
  // are set on the file that was opened, never through a link put in its
  // place.
  {
    const Descriptor fd(::open(file.temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0 || ::fchmod(fd.get(), static_cast<mode_t>(file.mode)) != 0) {
      const int error = errno;
      discard_file(file);
      return Error{system_error("无法设置权限", file.temporary, error)};
    }
  }
  if (::rename(file.temporary.c_str(), file.chosen.c_str()) != 0) {
    const int error = errno;
    discard_file(file);
    return Error{system_error("无法写入", file.chosen, error)};
  }
  return {};
}

void discard_file(const PendingFile& file) { ::unlink(file.temporary.c_str()); }

std::string chosen_script(std::string_view ticket, Format format, std::string_view name) {
  return event_script({{"stage", "chosen"},
                       {"ticket", std::string(ticket)},
                       {"format", format == Format::kJson ? "json" : "markdown"},
                       {"name", std::string(name)}});
}

std::string cancelled_script() { return event_script({{"stage", "cancelled"}}); }

std::string written_script(std::string_view name) {
  return event_script({{"stage", "written"}, {"name", std::string(name)}});
}

std::string failed_script(std::string_view reason) {
  return event_script({{"stage", "failed"}, {"reason", std::string(reason)}});
}

}  // namespace quorvi::exports
