// The real notesvc executable: command line, start-up failures, signals and
// durability across a SIGKILL.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>

#include "database.h"
#include "notes.h"
#include "password_hash.h"
#include "test_support.h"
#include "users.h"

namespace notesvc::testing {
namespace {

using nlohmann::json;

// Each test gets a fresh temp folder and drives the real program against one database file in it,
// through short commands run to their end and a server child reached over HTTP. Order matters:
// add_alice comes before sign_in_alice, since approve names her, and sign_in_alice needs a client
// for a server already started with serve. The commands and the server share nothing but the
// database file, so what a command writes has to become visible to the running server.
class ProcessTest : public ::testing::Test {
 protected:
  // The helpers do not create the "data" folder, so the first command that opens the database has
  // to make it.
  std::string db() const { return (dir.path() / "data" / "notes.db").string(); }

  // A failed ASSERT here ends only this helper, not the test that called it.
  void add_alice() {
    const auto password_file = dir.path() / "password";
    // The temporary stream is closed at the end of the statement, so the password is on disk
    // before the child process reads it.
    std::ofstream(password_file) << kPassword << "\n";
    const RunResult added =
        run_notesvc({"add-user", "alice", "--db", db(), "--password-file", password_file.string()});
    ASSERT_EQ(added.exit_code, 0) << added.err;
  }

  // Starts `notesvc serve` on a free port and returns its port.
  int serve(std::unique_ptr<ChildProcess>& child, std::vector<std::string> extra = {}) {
    // Port 0 lets the system pick a free port, so tests running side by side do not collide. The
    // port really bound comes back from start_serving, and callers check that it is above 0.
    std::vector<std::string> args = {"serve", "--listen", "127.0.0.1:0", "--db", db(), "--quiet"};
    args.insert(args.end(), extra.begin(), extra.end());
    return start_serving(child, args);
  }

  // Signs alice in the way a user without a browser does: notesvc approve.
  std::string sign_in_alice(Http& http) {
    // The ticket is issued over HTTP, approved by a second process through the database file, then
    // exchanged over HTTP for the session token.
    const Reply qr = http.get("/note/get-login-qrcode");
    const std::string ticket = qr.data().at("ticket");
    const RunResult approved = run_notesvc({"approve", ticket, "--user", "alice", "--db", db()});
    // EXPECT, because ASSERT needs a function that returns void. After a refused approval the run
    // goes on, and at("token") below throws if the reply holds no token.
    EXPECT_EQ(approved.exit_code, 0) << approved.err;
    const Reply check = http.post("/note/check-login-ticket", json{{"ticket", ticket}}.dump());
    return check.data().at("token");
  }

  // Outlives the children: they are locals of the test body, destroyed before the fixture and its
  // folder.
  TempDir dir;
};

// SIGKILL cannot be caught, so no shutdown code gets to flush anything: whatever was acknowledged
// must already be durable. Notes are created one after another, and an id is recorded only once
// its reply has code 0.
TEST_F(ProcessTest, AcknowledgedNotesSurviveSigkill) {
  add_alice();
  std::unique_ptr<ChildProcess> child;
  const int port = serve(child);
  ASSERT_GT(port, 0);
  Http http(port);
  const std::string token = sign_in_alice(http);
  std::vector<std::int64_t> acknowledged;
  for (int i = 0; i < 20; ++i) {
    const Reply created =
        http.post("/note/create-note", json{{"content", "note " + std::to_string(i)}}.dump(),
                  auth_headers(token));
    ASSERT_EQ(created.code(), 0) << created.body;
    acknowledged.push_back(created.data().at("id"));
  }
  child->send_signal(SIGKILL);  // the instant after the last acknowledgement
  const int status = child->wait();
  // Shows that the signal ended the server, and that it had not already exited by itself.
  ASSERT_TRUE(WIFSIGNALED(status));

  // Opened only after wait() has seen the server end, so this process reads what the killed one
  // left on disk.
  Database database = Database::open(db());
  const auto alice = find_user_by_name(database, "alice");
  ASSERT_TRUE(alice);
  const auto notes = list_notes(database, alice->id, 0);
  std::vector<std::int64_t> stored;
  // Notes are listed newest first, so putting each at the front restores creation order: 3, 2, 1
  // becomes 1, 2, 3. The single list_notes call has to return all 20, as no further page is read.
  for (const auto& note : notes) stored.insert(stored.begin(), note.id);
  EXPECT_EQ(stored, acknowledged);
}

TEST_F(ProcessTest, SigtermAndSigintStopTheServiceCleanly) {
  // Both rounds use the same database file, so the second start also shows that it can be opened
  // again after a clean stop.
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    std::unique_ptr<ChildProcess> child;
    ASSERT_GT(serve(child), 0);
    child->send_signal(signal);
    const int status = child->wait();
    // WIFEXITED is false for a process killed by a signal's default action, so this passes only if
    // the service handled the signal and exited by itself.
    ASSERT_TRUE(WIFEXITED(status)) << child->stderr_text();
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

TEST_F(ProcessTest, PortInUseIsReportedWithANonZeroExit) {
  std::unique_ptr<ChildProcess> first;
  const int port = serve(first);
  ASSERT_GT(port, 0);
  // The first server is still running and holds the port. Both use the same database, and the
  // message checked below pins the failure to the listening address.
  const RunResult second = run_notesvc(
      {"serve", "--listen", "127.0.0.1:" + std::to_string(port), "--db", db(), "--quiet"});
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_NE(second.err.find("cannot listen on 127.0.0.1:" + std::to_string(port)),
            std::string::npos)
      << second.err;
}

TEST_F(ProcessTest, UnusableDatabaseIsReportedWithANonZeroExit) {
  const auto garbage = dir.path() / "garbage.db";
  // 4096 bytes of 'x' lack the header an SQLite file begins with. The folder below is the other
  // case: a path that exists but is no regular file.
  std::ofstream(garbage) << std::string(4096, 'x');
  const auto folder = dir.path() / "folder.db";
  std::filesystem::create_directory(folder);
  for (const auto& path : {garbage, folder}) {
    SCOPED_TRACE(path);
    const RunResult result =
        run_notesvc({"serve", "--listen", "127.0.0.1:0", "--db", path.string(), "--quiet"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find("cannot open the database " + path.string()), std::string::npos)
        << result.err;
  }
}

TEST_F(ProcessTest, AddUserReadsThePasswordFromStandardInput) {
  // Without --password-file the password is read from standard input. The line ends in a newline,
  // yet verify_password below succeeds with kPassword alone, so the newline must not become part
  // of the password.
  const RunResult added = run_notesvc({"add-user", "bob", "--nickname", "鲍勃", "--avatar-url",
                                       "https://example.com/b.png", "--db", db()},
                                      std::string(kPassword) + "\n");
  ASSERT_EQ(added.exit_code, 0) << added.err;
  EXPECT_NE(added.out.find("created user bob"), std::string::npos);

  Database database = Database::open(db());
  const auto bob = find_user_by_name(database, "bob");
  ASSERT_TRUE(bob);
  EXPECT_EQ(bob->nickname, "鲍勃");
  EXPECT_EQ(bob->avatar_url, "https://example.com/b.png");
  const auto record = find_password_record(database, "bob");
  ASSERT_TRUE(record);
  EXPECT_TRUE(verify_password(kPassword, record->password_hash));
}

TEST_F(ProcessTest, CommandLineMistakesAreExplained) {
  // Alice has to exist for the duplicate to be refused, and for the unknown ticket case to fail on
  // its ticket and not on its user.
  add_alice();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string stdin_text;
    // 2 when the command line itself is wrong, such as a bad option value or a missing option; 1
    // when it is well formed but the work fails, such as a name already taken.
    int exit_code;
    // A piece of the message expected on standard error, not the whole text.
    const char* says;
  };
  // The two approve cases with exit code 1 pass the same unknown ticket and differ only in the
  // user, so the second also shows that an unknown user is reported ahead of an unknown ticket.
  const std::vector<Case> cases = {
      {"duplicate user",
       {"add-user", "alice", "--db", db()},
       "another password\n",
       1,
       "already exists"},
      {"short password", {"add-user", "carol", "--db", db()}, "short\n", 1, "8 to 1024"},
      {"no password", {"add-user", "carol", "--db", db()}, "", 1, "no password"},
      {"password as option",
       {"add-user", "carol", "--password", "x", "--db", db()},
       "",
       2,
       "unknown option --password"},
      {"approve unknown ticket",
       {"approve", std::string(64, 'a'), "--user", "alice", "--db", db()},
       "",
       1,
       "unknown, expired or already approved"},
      {"approve unknown user",
       {"approve", std::string(64, 'a'), "--user", "zed", "--db", db()},
       "",
       1,
       "no user named zed"},
      {"approve without user", {"approve", std::string(64, 'a'), "--db", db()}, "", 2, "--user"},
      {"bad listen", {"serve", "--listen", "7345", "--db", db()}, "", 2, "--listen"},
      {"bad app id", {"serve", "--app-id", "1234", "--db", db()}, "", 2, "five decimal digits"},
      {"bad lifetime",
       {"serve", "--token-lifetime", "soon", "--db", db()},
       "",
       2,
       "--token-lifetime"},
      {"bad public URL", {"serve", "--public-url", "ftp://x", "--db", db()}, "", 2, "--public-url"},
      {"cert without key", {"serve", "--cert", "c.pem", "--db", db()}, "", 2, "--key"},
      {"unknown command", {"frobnicate"}, "", 2, "unknown command"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult result = run_notesvc(c.args, c.stdin_text);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
  }
  // Help that was asked for is a success and goes to standard output, unlike the mistakes above.
  const RunResult help = run_notesvc({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("notesvc add-user NAME"), std::string::npos);
}

TEST_F(ProcessTest, ServesTheClientsDefaultsAndHonoursFlags) {
  add_alice();
  std::unique_ptr<ChildProcess> child;
  const int port =
      serve(child, {"--app-id", "11111", "--public-url", "https://notes.example.com/"});
  ASSERT_GT(port, 0);
  Http http(port);
  const Reply qr = http.get("/note/get-login-qrcode");
  ASSERT_EQ(qr.code(), 0) << qr.body;
  // The public URL was given with a trailing slash, and the result must still have a single slash
  // before "login".
  EXPECT_TRUE(qr.data()
                  .at("qrcode_url")
                  .get<std::string>()
                  .starts_with("https://notes.example.com/login/qrcode.svg?ticket="));
  // This draws a ticket of its own; the one fetched above stays unapproved.
  const std::string token = sign_in_alice(http);
  // The same token is tried with two app ids: 11111, given to the server, is accepted, and 24680
  // is answered with code 40300.
  EXPECT_EQ(http.get("/note/get-user-profile", auth_headers(token, "11111")).code(), 0);
  EXPECT_EQ(http.get("/note/get-user-profile", auth_headers(token, "24680")).code(), 40300);
}

TEST_F(ProcessTest, ApproveAcceptsTheWholeApprovalAddress) {
  add_alice();
  std::unique_ptr<ChildProcess> child;
  const int port = serve(child);
  ASSERT_GT(port, 0);
  Http http(port);
  const std::string ticket = http.get("/note/get-login-qrcode").data().at("ticket");
  // Built by hand from the port and the ticket; approve has to take the ticket out of the query
  // string.
  const std::string address =
      "http://127.0.0.1:" + std::to_string(port) + "/login/approve?ticket=" + ticket;
  const RunResult approved = run_notesvc({"approve", address, "--user", "alice", "--db", db()});
  EXPECT_EQ(approved.exit_code, 0) << approved.err;
  const Reply check = http.post("/note/check-login-ticket", json{{"ticket", ticket}}.dump());
  EXPECT_TRUE(check.data().contains("token")) << check.body;
}

TEST_F(ProcessTest, ApproveLatestRefusesWhenSeveralTicketsWait) {
  add_alice();
  std::unique_ptr<ChildProcess> child;
  const int port = serve(child);
  ASSERT_GT(port, 0);
  Http http(port);
  const auto new_ticket = [&] { return http.get("/note/get-login-qrcode").data().at("ticket"); };
  // Asking about a ticket that is still waiting does not use it up: mine is checked before its
  // approval and again after it.
  const auto has_token = [&](const std::string& ticket) {
    return http.post("/note/check-login-ticket", json{{"ticket", ticket}}.dump())
        .data()
        .contains("token");
  };
  const std::vector<std::string> latest = {"approve", "--latest", "--user", "alice", "--db", db()};

  const RunResult none = run_notesvc(latest);
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_NE(none.err.find("no login QR code is waiting"), std::string::npos) << none.err;

  const std::string only = new_ticket();
  EXPECT_EQ(run_notesvc(latest).exit_code, 0);
  EXPECT_TRUE(has_token(only));

  // The ticket approved above no longer counts as waiting, so these two make the refusal say 2,
  // not 3.
  const std::string mine = new_ticket();
  const std::string other = new_ticket();
  const RunResult refused = run_notesvc(latest);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("2 login QR codes are waiting"), std::string::npos) << refused.err;
  // Only the first 8 characters of each ticket are shown, enough to tell them apart and to pass
  // back to approve, as done below.
  EXPECT_NE(refused.err.find("  " + mine.substr(0, 8) + "...  asked for "), std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("  " + other.substr(0, 8) + "...  asked for "), std::string::npos);
  EXPECT_NE(refused.err.find("notesvc approve TICKET --user alice"), std::string::npos);
  EXPECT_EQ(refused.err.find(mine), std::string::npos) << "the whole ticket was printed";
  EXPECT_FALSE(has_token(mine));
  EXPECT_FALSE(has_token(other));

  // A prefix that fits one waiting ticket approves that one and leaves the other waiting.
  const RunResult by_prefix =
      run_notesvc({"approve", mine.substr(0, 8), "--user", "alice", "--db", db()});
  EXPECT_EQ(by_prefix.exit_code, 0) << by_prefix.err;
  EXPECT_TRUE(has_token(mine));
  EXPECT_FALSE(has_token(other));
}

TEST_F(ProcessTest, HttpsServesWithCertificateAndKey) {
  const auto cert = dir.path() / "cert.pem";
  const auto key = dir.path() / "key.pem";
  // Makes a self-signed certificate for the address the client connects to, with an unencrypted
  // key so that the server needs no passphrase.
  const std::string command =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
      "-keyout " +
      key.string() + " -out " + cert.string() + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0)
      << "openssl (Debian package openssl) could not make a certificate";
  std::unique_ptr<ChildProcess> child;
  const int port = serve(child, {"--cert", cert.string(), "--key", key.string()});
  ASSERT_GT(port, 0);
  httplib::SSLClient cli("127.0.0.1", port);
  cli.enable_server_certificate_verification(true);
  // A self-signed certificate is its own issuer, so naming it as the CA lets verification stay on
  // and still succeed.
  cli.set_ca_cert_path(cert.string());
  const auto result = cli.Get("/note/get-login-qrcode");
  ASSERT_TRUE(result) << httplib::to_string(result.error());
  const json body = json::parse(result->body);
  EXPECT_EQ(body.at("code"), 0);
  // No --public-url is given, so the address must come from the listener: https and the port
  // really bound.
  EXPECT_TRUE(body.at("data")
                  .at("qrcode_url")
                  .get<std::string>()
                  .starts_with("https://127.0.0.1:" + std::to_string(port) + "/"));

  // Certificate and key are swapped: both files exist and can be read, but each holds the wrong
  // kind of content.
  const RunResult bad = run_notesvc({"serve", "--listen", "127.0.0.1:0", "--db", db(), "--cert",
                                     key.string(), "--key", cert.string()});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.err.find("cannot load the TLS certificate"), std::string::npos) << bad.err;
}

}  // namespace
}  // namespace notesvc::testing
