/*
 * Runs the service under test in two ways: inside the test process on its own thread, or as a
 * child process whose output comes back through pipes. ServiceFixture holds the database location,
 * a hand-moved clock and the port; start() builds a server from them, and the sign-in and note
 * helpers then mix HTTP requests with direct database connections. ChildProcess gathers standard
 * error in one buffer, which start_serving searches for the port. The last two functions page
 * through a session's notes and compare them with the texts known to be stored.
 */
#include "test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <map>
#include <regex>

#include "database.h"
#include "postgres_cluster.h"
#include "tickets.h"
#include "users.h"

extern char** environ;

namespace notesvc::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "notesvc-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so it needs a writable string, and the real name is
  // known only after the call.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The overload with an error code does not throw, so a failed clean-up cannot end the test run
  // from a destructor.
  std::filesystem::remove_all(path_, ignored);
}

namespace {

// Turns a transport failure into the default Reply, with status 0. Parsing runs without
// exceptions, and a body that is not JSON becomes null, so Reply::code() gives -999 in both cases
// instead of throwing.
Reply to_reply(const httplib::Result& result) {
  Reply reply;
  if (!result) return reply;
  reply.status = result->status;
  reply.body = result->body;
  reply.content_type = result->get_header_value("Content-Type");
  reply.json = nlohmann::json::parse(reply.body, nullptr, false);
  if (reply.json.is_discarded()) reply.json = nullptr;
  return reply;
}

// Each request makes its own client, so no connection or header carries over from one call to the
// next.
httplib::Client client(int port) {
  httplib::Client cli("127.0.0.1", port);
  cli.set_connection_timeout(10);
  cli.set_read_timeout(30);
  return cli;
}

}  // namespace

Http::Http(int port) : port_(port) {}

Reply Http::get(const std::string& path, const httplib::Headers& headers) {
  auto cli = client(port_);
  return to_reply(cli.Get(path, headers));
}

Reply Http::post(const std::string& path, const std::string& body, const httplib::Headers& headers,
                 const std::string& content_type) {
  auto cli = client(port_);
  return to_reply(cli.Post(path, headers, body, content_type));
}

// For methods without a wrapper here; the request has no headers or body of its own.
Reply Http::send(const std::string& method, const std::string& path) {
  auto cli = client(port_);
  httplib::Request req;
  req.method = method;
  req.path = path;
  return to_reply(cli.send(req));
}

httplib::Headers auth_headers(const std::string& token, const std::string& app_id) {
  return {{"Authorization", "Bearer " + token}, {"X-Auth-AppId", app_id}};
}

std::string store_name(StoreKind kind) {
  return kind == StoreKind::kSqlite ? "Sqlite" : "Postgres";
}

// For SQLite only the path is built; neither the file nor its data folder is created here.
std::string new_database_location(StoreKind kind, const std::filesystem::path& folder) {
  if (kind == StoreKind::kSqlite) return (folder / "data" / "notes.db").string();
  return PostgresCluster::instance().new_database();
}

// dir_ is declared before db_location_, so the folder exists by the time its path is used here.
ServiceFixture::ServiceFixture(StoreKind store)
    : db_location_(new_database_location(store, dir_.path())) {
  use_test_settings();
}

ServiceFixture::ServiceFixture(std::string db_location) : db_location_(std::move(db_location)) {
  use_test_settings();
}

void ServiceFixture::use_test_settings() {
  // The server thread reads the clock while the test calls advance(), hence the atomic. The lambda
  // holds this, so the server must be gone before the fixture is.
  settings_.clock = [this] { return now_.load(); };
  settings_.token_lifetime_seconds = 3600;
  settings_.ticket_lifetime_seconds = 300;
}

ServiceFixture::~ServiceFixture() { stop(); }

void ServiceFixture::start(std::function<void(const std::string&)> request_log) {
  ServerOptions options;
  // port_ is 0 until the first start, then holds the port the server reported.
  options.listen = {"127.0.0.1", port_};  // the same port again after a restart
  options.settings = settings_;
  options.request_log = std::move(request_log);
  options.db_location = db_location_;
  options.limits = limits_;
  server_ = std::make_unique<NoteServer>(std::move(options), open_db());
  port_ = server_->port();
  // The thread uses a plain pointer to the server, so server_ may be reset only after the thread
  // is joined.
  runner_ = std::thread([server = server_.get()] { server->run(); });
  // Waits at most 500 times 10 ms, about 5 seconds, for the server to come up, so that requests
  // sent after start() find it running.
  for (int i = 0; i < 500 && !server_->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(server_->is_running());
}

Database ServiceFixture::open_db() const { return Database::open_location(db_location_); }

// The order matters: stop() makes run() return, join waits for that, and only then is the server
// destroyed. Calling it again, or before start(), does nothing. The database and port_ stay, which
// is what lets restart() continue with the same data.
void ServiceFixture::stop() {
  if (!server_) return;
  server_->stop();
  if (runner_.joinable()) runner_.join();
  server_.reset();
}

std::int64_t ServiceFixture::add_user(const std::string& name, const std::string& nickname,
                                      const std::string& avatar_url) {
  Database db = open_db();
  // An existing user is returned as stored; the nickname and avatar passed in are then ignored.
  if (auto user = find_user_by_name(db, name)) return user->id;
  return notesvc::add_user(db, NewUser{name, nickname, avatar_url, kPassword}, now_);
}

std::string ServiceFixture::new_ticket() {
  const Reply qr = http().get("/note/get-login-qrcode");
  EXPECT_EQ(qr.code(), 0) << qr.body;
  return qr.data().at("ticket").get<std::string>();
}

void ServiceFixture::approve(const std::string& ticket, std::int64_t user_id) {
  Database db = open_db();
  // Passes the fixture's time, not the system's, so that approval and the server judge the ticket
  // by the same clock.
  ASSERT_EQ(approve_ticket(db, ticket, user_id, now_), ApprovalResult::kApproved);
}

Session ServiceFixture::sign_in(const std::string& name) {
  const std::int64_t user_id = add_user(name);
  const std::string ticket = new_ticket();
  approve(ticket, user_id);
  const Reply check =
      http().post("/note/check-login-ticket", nlohmann::json{{"ticket", ticket}}.dump());
  EXPECT_EQ(check.code(), 0) << check.body;
  return Session{check.data().at("token").get<std::string>(),
                 check.data().at("expires_at").get<std::int64_t>()};
}

std::int64_t ServiceFixture::create_note(const Session& session, const std::string& content) {
  const Reply reply = http().post("/note/create-note", nlohmann::json{{"content", content}}.dump(),
                                  session.headers());
  EXPECT_EQ(reply.code(), 0) << reply.body;
  return reply.data().at("id").get<std::int64_t>();
}

namespace {

// Has no destructor: ChildProcess closes the ends by hand. O_CLOEXEC keeps the original
// descriptors out of the child, which receives only the copies made by dup2. Otherwise the child
// would hold the write end of its own input and never see it end.
struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    std::array<int, 2> fds{};
    if (pipe2(fds.data(), O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    read_end = fds[0];
    write_end = fds[1];
  }
};

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& args, const std::string& stdin_text) {
  Pipe in;
  Pipe out;
  Pipe err;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.read_end, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out.write_end, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.write_end, STDERR_FILENO);
  std::vector<std::string> argv_text{NOTESVC_BINARY};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer to the strings in argv_text, so that vector must be complete before this
  // loop and stay unchanged until the spawn.
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int rc = posix_spawn(&pid_, NOTESVC_BINARY, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent gives up the child's ends at once; while it held a write end, reading the output
  // would never reach its end.
  close(in.read_end);
  close(out.write_end);
  close(err.write_end);
  // A constructor that throws gets no destructor call, so the remaining ends are closed here.
  if (rc != 0) {
    close(in.write_end);
    close(out.read_end);
    close(err.read_end);
    throw std::runtime_error("cannot start " NOTESVC_BINARY);
  }
  // Small texts only: they fit in the pipe without waiting for the child.
  if (!stdin_text.empty()) {
    [[maybe_unused]] const auto written = write(in.write_end, stdin_text.data(), stdin_text.size());
  }
  close(in.write_end);
  stdout_fd_ = out.read_end;
  stderr_fd_ = err.read_end;
}

ChildProcess::~ChildProcess() {
  // An empty status_ means the child has not been reaped, so its pid cannot yet belong to another
  // process.
  if (!status_) {
    kill(pid_, SIGKILL);
    wait();
  }
  close(stdout_fd_);
  close(stderr_fd_);
}

std::optional<std::string> ChildProcess::wait_for_stderr_line(const std::string& needle) {
  // Bounded so a broken child fails the test instead of hanging it.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Offset of the first line not yet examined. With "a\nlist" read so far, "a" is checked and the
  // offset becomes 2; "list" waits for its newline. It starts at 0 on each call, so lines read by
  // earlier calls are searched too.
  std::size_t scanned = 0;
  while (std::chrono::steady_clock::now() < give_up) {
    for (std::size_t end = stderr_seen_.find('\n', scanned); end != std::string::npos;
         end = stderr_seen_.find('\n', scanned)) {
      const std::string line = stderr_seen_.substr(scanned, end - scanned);
      scanned = end + 1;
      if (line.find(needle) != std::string::npos) return line;
    }
    pollfd fd{stderr_fd_, POLLIN, 0};
    // The 100 ms limit brings the loop back to its deadline even when the child stays silent.
    if (poll(&fd, 1, 100) <= 0) continue;
    std::array<char, 4096> buffer{};
    const ssize_t n = read(stderr_fd_, buffer.data(), buffer.size());
    if (n <= 0) return std::nullopt;
    stderr_seen_.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

void ChildProcess::send_signal(int signal) const { kill(pid_, signal); }

int ChildProcess::wait() {
  // A child can be reaped only once, so the status is kept for later calls and for the destructor.
  if (!status_) {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = status;
  }
  return *status_;
}

// Blocks until every write end is closed, normally when the child exits.
std::string ChildProcess::drain(int fd) {
  std::string text;
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n <= 0) return text;
    text.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

std::string ChildProcess::stdout_text() { return drain(stdout_fd_); }

std::string ChildProcess::stderr_text() {
  // Adds to what wait_for_stderr_line has already read, so the result is the whole text so far,
  // whereas stdout_text returns only what is still unread.
  stderr_seen_ += drain(stderr_fd_);
  return stderr_seen_;
}

RunResult run_notesvc(const std::vector<std::string>& args, const std::string& stdin_text) {
  ChildProcess child(args, stdin_text);
  RunResult result;
  // Output is small; read it all, then collect the status.
  result.out = child.stdout_text();
  result.err = child.stderr_text();
  const int status = child.wait();
  // A child ended by a signal has no exit code and is reported as -1.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

int start_serving(std::unique_ptr<ChildProcess>& child, const std::vector<std::string>& args) {
  child = std::make_unique<ChildProcess>(args);
  const auto line = child->wait_for_stderr_line("listening on port ");
  if (!line) {
    ADD_FAILURE() << "notesvc did not start: " << child->stderr_text();
    return 0;
  }
  std::smatch match;
  EXPECT_TRUE(std::regex_search(*line, match, std::regex("port (\\d+)"))) << *line;
  // match points into *line, which therefore has to outlive it. "listening on port 8123" gives
  // 8123.
  return std::stoi(match[1]);
}

// Every note of the session, newest first, read page by page with lastId.
std::vector<nlohmann::json> all_notes(Http http, const Session& session) {
  std::vector<nlohmann::json> notes;
  std::int64_t last_id = 0;
  for (;;) {
    const Reply page =
        http.get("/note/get-note-list?lastId=" + std::to_string(last_id), session.headers());
    EXPECT_EQ(page.code(), 0) << page.body.substr(0, 200);
    // Only an empty page or an error ends the loop; a short page does not.
    if (page.code() != 0 || page.data().empty()) return notes;
    for (const auto& note : page.data()) notes.push_back(note);
    // The last id becomes the next cursor: after a page with ids 9, 8, 7 the next request has
    // lastId=7.
    last_id = notes.back().at("id").get<std::int64_t>();
  }
}

// Every acknowledged text is listed exactly once, and ids fall strictly.
void expect_listed_once(const std::vector<nlohmann::json>& notes,
                        const std::set<std::string>& acknowledged) {
  // Counts each text. Listed texts A, B, B, C against acknowledged A, B, D give one missing (D)
  // and one doubled (B); C is not counted as an error, since only acknowledged texts are looked
  // up.
  std::map<std::string, int> seen;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    ++seen[notes[i].at("content").get<std::string>()];
    if (i > 0) {
      ASSERT_LT(notes[i].at("id").get<std::int64_t>(), notes[i - 1].at("id").get<std::int64_t>());
    }
  }
  int missing = 0;
  int doubled = 0;
  for (const auto& text : acknowledged) {
    const auto found = seen.find(text);
    if (found == seen.end()) {
      ++missing;
    } else if (found->second != 1) {
      ++doubled;
    }
  }
  EXPECT_EQ(missing, 0) << "of " << acknowledged.size() << " acknowledged notes";
  EXPECT_EQ(doubled, 0);
}

}  // namespace notesvc::testing
