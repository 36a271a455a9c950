#pragma once

#include <httplib.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "database.h"
#include "server.h"

namespace notesvc::testing {

// A fresh folder under the system's temp folder, removed afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct Reply {
  int status = 0;  // 0 when the request failed at the transport level
  std::string body;
  std::string content_type;
  nlohmann::json json;  // the parsed body; null when it is not JSON

  int code() const { return json.is_object() ? json.value("code", -999) : -999; }
  std::string message() const { return json.is_object() ? json.value("message", "") : ""; }
  const nlohmann::json& data() const { return json.at("data"); }
};

inline constexpr const char* kAppId = "24680";
inline constexpr const char* kPassword = "correct horse battery";
// A login verifier and its challenge (base64url SHA-256, no padding), the
// challenge computed with Python's hashlib rather than notesvc's own code.
inline constexpr const char* kVerifier = "dBjftJeZ4CVP-mJ92K9_aIewbwRgbwAQr4Uoe-J0SDo";
inline constexpr const char* kChallenge = "5LJJzNMWP_4JnlPWn-ls8QZHbbdyf34Lo6rHokalOKA";

// Plain HTTP on loopback to one port.
class Http {
 public:
  explicit Http(int port);
  Reply get(const std::string& path, const httplib::Headers& headers = {});
  Reply post(const std::string& path, const std::string& body, const httplib::Headers& headers = {},
             const std::string& content_type = "application/json");
  Reply send(const std::string& method, const std::string& path);

 private:
  int port_;
};

httplib::Headers auth_headers(const std::string& token, const std::string& app_id = kAppId);

// A signed-in client: the headers the Quorvi client sends.
struct Session {
  std::string token;
  std::int64_t expires_at = 0;
  httplib::Headers headers() const { return auth_headers(token); }
};

// The two stores every endpoint test runs against.
enum class StoreKind { kSqlite, kPostgres };
std::string store_name(StoreKind kind);
// Test names and parameter printouts show the store's name.
inline void PrintTo(StoreKind kind, std::ostream* out) { *out << store_name(kind); }
// For INSTANTIATE_TEST_SUITE_P: test names end in /Sqlite or /Postgres.
struct StoreNamer {
  template <class ParamInfo>
  std::string operator()(const ParamInfo& info) const {
    return store_name(info.param);
  }
};

// A fresh empty database of the given store: a file in `folder`, or a new
// database in this process's throwaway PostgreSQL server. Its --db location.
std::string new_database_location(StoreKind kind, const std::filesystem::path& folder);

// A real NoteServer on 127.0.0.1 with a fresh database and a clock the test
// moves by hand.
class ServiceFixture {
 public:
  explicit ServiceFixture(StoreKind store = StoreKind::kSqlite);
  // Another instance on an existing database (--db location).
  explicit ServiceFixture(std::string db_location);
  ~ServiceFixture();

  void start(std::function<void(const std::string&)> request_log = {});
  void stop();
  void restart() {
    stop();
    start();
  }

  Http http() const { return Http(port_); }
  int port() const { return port_; }
  // SQLite file or PostgreSQL URI, as --db takes it.
  const std::string& db_location() const { return db_location_; }
  // A second connection, as the command-line tools make.
  Database open_db() const;
  std::int64_t now() const { return now_; }
  void advance(std::int64_t seconds) { now_ += seconds; }
  const ServiceSettings& settings() const { return settings_; }
  // For tests with more clients at once than the default cap allows; takes
  // effect at the next start().
  void set_max_connections_per_address(std::size_t count) { limits_.max_per_address = count; }

  // Creates the user through a second connection, as notesvc add-user does.
  std::int64_t add_user(const std::string& name, const std::string& nickname = "",
                        const std::string& avatar_url = "");
  // A fresh ticket from the API.
  std::string new_ticket();
  // Approves as notesvc approve does.
  void approve(const std::string& ticket, std::int64_t user_id);
  // add_user (if needed) + QR ticket + approval + ticket check.
  Session sign_in(const std::string& name);
  // Posts a note and returns its id; fails the test on an error.
  std::int64_t create_note(const Session& session, const std::string& content);

 private:
  void use_test_settings();

  TempDir dir_;
  std::string db_location_;
  std::atomic<std::int64_t> now_{1'800'000'000};
  ServiceSettings settings_;
  ConnectionLimits limits_;
  std::unique_ptr<NoteServer> server_;
  std::thread runner_;
  int port_ = 0;
};

// The notesvc executable run as a child process.
class ChildProcess {
 public:
  // stdin_text is written to the child's standard input, which is then closed.
  ChildProcess(const std::vector<std::string>& args, const std::string& stdin_text = "");
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Reads standard error until a line containing needle; the line, or nothing
  // when the child closed standard error first.
  std::optional<std::string> wait_for_stderr_line(const std::string& needle);
  void send_signal(int signal) const;
  // Waits for the end; the wait status as waitpid reports it.
  int wait();
  std::string stdout_text();
  std::string stderr_text();

 private:
  std::string drain(int fd);

  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  std::string stderr_seen_;
  std::optional<int> status_;
};

// Runs notesvc to the end; exit code and output.
struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};
RunResult run_notesvc(const std::vector<std::string>& args, const std::string& stdin_text = "");

// Starts `notesvc <args>` (a serve command) as `child` and waits until it
// listens; its port, or 0 after a test failure when it did not start.
int start_serving(std::unique_ptr<ChildProcess>& child, const std::vector<std::string>& args);

// Every note of the session, newest first, read page by page with lastId.
std::vector<nlohmann::json> all_notes(Http http, const Session& session);
// Every acknowledged text is listed exactly once, and ids fall strictly.
void expect_listed_once(const std::vector<nlohmann::json>& notes,
                        const std::set<std::string>& acknowledged);

}  // namespace notesvc::testing
