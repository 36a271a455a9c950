// The service's database while other processes open it too: notesvc
// add-user and notesvc approve (what a person signing in without a browser
// runs), the sqlite3 shell, a second instance. Whatever they do, every
// request is answered and every acknowledged note is kept.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "database.h"
#include "postgres_cluster.h"
#include "test_support.h"

namespace notesvc::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Asks SQLite for the file for itself alone: exclusive locking takes the
// lock that checkpointing and deleting the WAL need. 0 when it got it, else
// SQLite's code.
int take_the_file_for_itself(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE; BEGIN IMMEDIATE; COMMIT;", nullptr,
                      nullptr, nullptr);
  }
  sqlite3_close_v2(db);
  return rc & 0xff;
}

// A plain write, as notesvc approve makes, closing its connection after.
int write_once(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_busy_timeout(db, 5000);
  if (rc == SQLITE_OK)
    rc = sqlite3_exec(db, "INSERT INTO kept VALUES (2)", nullptr, nullptr, nullptr);
  sqlite3_close_v2(db);
  return rc & 0xff;
}

// Another process, forked before this one opens anything: SQLite keeps its
// own table of the files a process has open and locked, which a child
// forked later would inherit. run() hands it the work and returns what it
// made of it.
class OtherProcess {
 public:
  explicit OtherProcess(const std::filesystem::path& path) {
    if (pipe(to_child_) != 0 || pipe(from_child_) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ != 0) {
      ::close(to_child_[0]);
      ::close(from_child_[1]);
      return;
    }
    ::close(to_child_[1]);
    ::close(from_child_[0]);
    char what = 0;
    while (::read(to_child_[0], &what, 1) == 1) {
      const char result =
          static_cast<char>(what == 'x' ? take_the_file_for_itself(path) : write_once(path));
      if (::write(from_child_[1], &result, 1) != 1) break;
    }
    _exit(0);
  }
  ~OtherProcess() {
    ::close(to_child_[1]);  // its end of input: the child exits
    ::close(from_child_[0]);
    waitpid(pid_, nullptr, 0);
  }
  OtherProcess(const OtherProcess&) = delete;
  OtherProcess& operator=(const OtherProcess&) = delete;

  // 'x': take the file for itself; 'w': write once.
  int run(char what) {
    char result = -1;
    if (::write(to_child_[1], &what, 1) != 1 || ::read(from_child_[0], &result, 1) != 1) return -1;
    return result;
  }

 private:
  int to_child_[2] = {-1, -1};
  int from_child_[2] = {-1, -1};
  pid_t pid_ = -1;
};

TEST(SqliteLocksTest, AnotherProcessIsRefusedTheFileWhileThisOneHasItOpen) {
  TempDir dir;
  const auto path = dir.path() / "notes.db";
  OtherProcess other(path);  // before any connection of this process
  // The first connection makes the file, as notesvc serve does; the others
  // come as a pool makes them and as an in-process tool opens one more.
  Database first = Database::open(path);
  first.exec("CREATE TABLE kept (n INTEGER)");
  Database pooled = Database::open(path, SchemaCheck::kAlreadyCurrent);
  Database tool = Database::open(path);
  tool.exec("INSERT INTO kept VALUES (1)");

  EXPECT_EQ(other.run('x'), SQLITE_BUSY);
  // A plain writer from another process still gets its turn, and closing its
  // connection leaves the WAL that the open connections read.
  EXPECT_EQ(other.run('w'), SQLITE_OK);
  EXPECT_TRUE(std::filesystem::exists(path.string() + "-wal"));
  for (Database* db : {&first, &pooled, &tool}) {
    auto count = db->prepare("SELECT count(*) FROM kept");
    ASSERT_TRUE(count.step());
    EXPECT_EQ(count.column_int(0), 2);
  }
}

// Eight writers and eight readers of one account, spread over the given
// instances, until stop(). An instance marked gone() may fail at the
// transport level (it was killed); every other answer must be code 0.
class Burst {
 public:
  Burst(std::vector<int> ports, Session session)
      : ports_(std::move(ports)), session_(std::move(session)) {
    for (int c = 0; c < 8; ++c) {
      threads_.emplace_back([this, c] { write(c); });
      threads_.emplace_back([this, c] { read(c); });
    }
  }
  ~Burst() { stop(); }

  void gone(std::size_t instance) { gone_[instance] = true; }
  void stop() {
    running_ = false;
    for (auto& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }
  std::size_t acknowledged_count() {
    const std::lock_guard lock(mutex_);
    return acknowledged_.size();
  }
  const std::set<std::string>& acknowledged() const { return acknowledged_; }
  const std::vector<std::string>& failures() const { return failures_; }

 private:
  // Each attempt is a new text: an answer lost with a killed instance can
  // neither hide a doubled note nor count as acknowledged.
  void write(int c) {
    for (int n = 0; running_; ++n) {
      const std::size_t instance = pick(c + n);
      const std::string text = std::to_string(c) + "/" + std::to_string(n);
      const Reply created =
          Http(ports_[instance])
              .post("/note/create-note", json{{"content", text}}.dump(), session_.headers());
      const std::lock_guard lock(mutex_);
      if (created.code() == 0) {
        acknowledged_.insert(text);
      } else if (!(created.status == 0 && gone_[instance])) {
        failures_.push_back("create on " + std::to_string(instance) + ": " +
                            std::to_string(created.status) + " " + created.body);
      }
    }
  }

  void read(int c) {
    for (int n = 0; running_; ++n) {
      const std::size_t instance = pick(c + n);
      const Reply page =
          Http(ports_[instance]).get("/note/get-note-list?lastId=0", session_.headers());
      if (page.code() != 0 && !(page.status == 0 && gone_[instance])) {
        const std::lock_guard lock(mutex_);
        failures_.push_back("list on " + std::to_string(instance) + ": " +
                            std::to_string(page.status) + " " + page.body.substr(0, 200));
      }
    }
  }

  std::size_t pick(int turn) const {
    std::size_t instance = static_cast<std::size_t>(turn) % ports_.size();
    while (gone_[instance]) instance = (instance + 1) % ports_.size();
    return instance;
  }

  std::vector<int> ports_;
  Session session_;
  std::array<std::atomic<bool>, 2> gone_{};
  std::atomic<bool> running_{true};
  std::mutex mutex_;
  std::set<std::string> acknowledged_;
  std::vector<std::string> failures_;
  std::vector<std::thread> threads_;
};

// notesvc serve, add-user and approve, each a process of its own.
class OtherProcessesTest : public ::testing::Test {
 protected:
  void add_user(const std::string& name) {
    const auto password_file = dir.path() / "password";
    std::ofstream(password_file) << kPassword << "\n";
    const RunResult added =
        run_notesvc({"add-user", name, "--db", db, "--password-file", password_file.string()});
    ASSERT_EQ(added.exit_code, 0) << added.err;
  }

  int serve(std::unique_ptr<ChildProcess>& child) {
    return start_serving(child, {"serve", "--listen", "127.0.0.1:0", "--db", db, "--quiet",
                                 "--db-connections", "8"});
  }

  // A QR ticket from one instance, approved by notesvc approve, redeemed on
  // another.
  Session sign_in(const std::string& user, int asked, int redeemed) {
    const Reply qr = Http(asked).get("/note/get-login-qrcode");
    EXPECT_EQ(qr.code(), 0) << qr.body;
    if (qr.code() != 0) return {};
    const std::string ticket = qr.data().at("ticket");
    const RunResult approved = run_notesvc({"approve", ticket, "--user", user, "--db", db});
    EXPECT_EQ(approved.exit_code, 0) << approved.err;
    const Reply check =
        Http(redeemed).post("/note/check-login-ticket", json{{"ticket", ticket}}.dump());
    EXPECT_EQ(check.code(), 0) << check.body;
    if (check.code() != 0) return {};
    return {check.data().at("token").get<std::string>(), 0};
  }

  // While `burst` runs: new accounts and sign-ins from other processes.
  void sign_in_from_other_processes(Burst& burst, const std::vector<int>& ports) {
    for (int round = 0; round < 4; ++round) {
      const std::string name = "user" + std::to_string(users_++);
      add_user(name);
      const Session session = sign_in(name, ports[0], ports.back());
      EXPECT_FALSE(session.token.empty());
    }
    // Writes keep landing after the last of them has closed the file.
    const std::size_t before = burst.acknowledged_count();
    for (int i = 0; i < 1000 && burst.acknowledged_count() < before + 50; ++i) {
      std::this_thread::sleep_for(10ms);
    }
  }

  TempDir dir;
  std::string db;
  int users_ = 0;
};

// Descriptors of the process open on the file: one per SQLite connection.
int open_descriptors(pid_t pid, const std::filesystem::path& file) {
  int count = 0;
  const auto target = std::filesystem::canonical(file);
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error) == target) ++count;
  }
  return count;
}

// Every row of the file's notes table, read after the service has stopped.
std::set<std::string> stored_texts(const std::filesystem::path& path) {
  Database database = Database::open(path);
  auto check = database.prepare("PRAGMA integrity_check");
  EXPECT_TRUE(check.step());
  EXPECT_EQ(check.column_text(0), "ok");
  std::set<std::string> texts;
  auto rows = database.prepare("SELECT content FROM notes");
  while (rows.step()) texts.insert(rows.column_text(0));
  return texts;
}

TEST_F(OtherProcessesTest, SqliteServiceKeepsEveryNoteWhileOtherProcessesOpenTheFile) {
  for (const int signal : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(signal == SIGKILL ? "SIGKILL" : "SIGTERM");
    const TempDir folder;
    const auto path = folder.path() / "notes.db";
    db = path.string();
    add_user("alice");
    std::unique_ptr<ChildProcess> service;
    const int port = serve(service);
    ASSERT_GT(port, 0);
    const Session alice = sign_in("alice", port, port);
    ASSERT_FALSE(alice.token.empty());

    Burst burst({port}, alice);
    for (int i = 0; i < 3000 && open_descriptors(service->pid(), path) < 2; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_GE(open_descriptors(service->pid(), path), 2) << "the pool did not grow";
    sign_in_from_other_processes(burst, {port});
    EXPECT_TRUE(std::filesystem::exists(db + "-wal"));
    burst.stop();
    EXPECT_EQ(burst.failures(), std::vector<std::string>{}) << service->stderr_text();

    service->send_signal(signal);
    service->wait();
    const std::set<std::string> stored = stored_texts(path);
    std::size_t missing = 0;
    for (const auto& text : burst.acknowledged()) missing += stored.count(text) == 0;
    EXPECT_EQ(missing, 0U) << "of " << burst.acknowledged().size() << " acknowledged";
    EXPECT_GT(burst.acknowledged().size(), 50U);
  }
}

TEST_F(OtherProcessesTest, PostgresInstancesKeepEveryNoteWhenOneIsKilledMidBurst) {
  db = PostgresCluster::instance().new_database();
  add_user("alice");
  std::unique_ptr<ChildProcess> first;
  std::unique_ptr<ChildProcess> second;
  const std::vector<int> ports = {serve(first), serve(second)};
  ASSERT_GT(ports[0], 0);
  ASSERT_GT(ports[1], 0);
  const Session alice = sign_in("alice", ports[0], ports[1]);
  ASSERT_FALSE(alice.token.empty());

  Burst burst(ports, alice);
  sign_in_from_other_processes(burst, ports);
  burst.gone(0);
  first->send_signal(SIGKILL);
  ASSERT_TRUE(WIFSIGNALED(first->wait()));
  sign_in_from_other_processes(burst, {ports[1]});
  burst.stop();
  EXPECT_EQ(burst.failures(), std::vector<std::string>{}) << second->stderr_text();

  expect_listed_once(all_notes(Http(ports[1]), alice), burst.acknowledged());
}

}  // namespace
}  // namespace notesvc::testing
