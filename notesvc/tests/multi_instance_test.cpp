// Several notesvc instances on one PostgreSQL database, and that database's
// server going away and coming back.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include "database.h"
#include "login_throttle.h"
#include "postgres_cluster.h"
#include "postgres_store.h"
#include "test_support.h"

namespace notesvc::testing {
namespace {

using nlohmann::json;

Reply submit_form(int port, const std::string& ticket, const std::string& name,
                  const std::string& password) {
  httplib::Params form{{"ticket", ticket}, {"name", name}, {"password", password}};
  httplib::Client cli("127.0.0.1", port);
  cli.set_read_timeout(60);
  Reply reply;
  if (const auto result = cli.Post("/login/approve", form)) {
    reply.status = result->status;
    reply.body = result->body;
  }
  return reply;
}

Reply check_ticket(Http http, const std::string& ticket) {
  return http.post("/note/check-login-ticket", json{{"ticket", ticket}}.dump());
}

class TwoInstancesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    a.start();
    b.start();
    alice = a.add_user("alice");
  }

  ServiceFixture a{StoreKind::kPostgres};
  ServiceFixture b{a.db_location()};
  std::int64_t alice = 0;
};

TEST_F(TwoInstancesTest, TicketFromOneIsApprovedAndRedeemedOnTheOtherAndTheTokenWorksOnBoth) {
  const std::string ticket = a.new_ticket();
  EXPECT_EQ(b.http().get("/login/qrcode.svg?ticket=" + ticket).status, 200);
  const Reply approved = submit_form(b.port(), ticket, "alice", kPassword);
  ASSERT_EQ(approved.status, 200) << approved.body;

  const Reply redeemed = check_ticket(b.http(), ticket);
  ASSERT_EQ(redeemed.code(), 0) << redeemed.body;
  const Session session{redeemed.data().at("token").get<std::string>(), 0};
  for (ServiceFixture* instance : {&a, &b}) {
    const Reply profile = instance->http().get("/note/get-user-profile", session.headers());
    EXPECT_EQ(profile.code(), 0) << profile.body;
    EXPECT_EQ(profile.data().at("id").get<std::int64_t>(), alice);
  }
  // Handed out once, whichever instance is asked next.
  const Reply again = check_ticket(a.http(), ticket);
  EXPECT_NE(again.code(), 0) << again.body;
  EXPECT_TRUE(again.data().is_null());
}

TEST_F(TwoInstancesTest, ChallengedTicketGoesOnlyToItsVerifierWhicheverInstanceIsAsked) {
  const Reply qr = a.http().get(std::string("/note/get-login-qrcode?challenge=") + kChallenge);
  ASSERT_EQ(qr.code(), 0) << qr.body;
  const std::string ticket = qr.data().at("ticket");
  ASSERT_EQ(submit_form(b.port(), ticket, "alice", kPassword).status, 200);

  const auto check_on = [&](ServiceFixture& instance, const json& body) {
    return instance.http().post("/note/check-login-ticket", body.dump());
  };
  EXPECT_EQ(check_ticket(b.http(), ticket).code(), 40401);
  EXPECT_EQ(check_on(a, {{"ticket", ticket}, {"verifier", kChallenge}}).code(), 40401);
  const Reply right = check_on(b, {{"ticket", ticket}, {"verifier", kVerifier}});
  ASSERT_EQ(right.code(), 0) << right.body;
  const Session session{right.data().at("token").get<std::string>(), 0};
  EXPECT_EQ(a.http().get("/note/get-user-profile", session.headers()).code(), 0);
}

TEST_F(TwoInstancesTest, TokenRevokedOnOneIsRefusedAtOnceByBoth) {
  const Session session = a.sign_in("alice");
  // Both have just accepted it, so neither could answer from a stale memory.
  for (ServiceFixture* instance : {&a, &b}) {
    ASSERT_EQ(instance->http().get("/note/get-user-profile", session.headers()).code(), 0);
  }
  EXPECT_EQ(b.http().post("/note/revoke-token", "", session.headers()).code(), 0);
  for (ServiceFixture* instance : {&a, &b}) {
    EXPECT_EQ(instance->http().get("/note/get-user-profile", session.headers()).code(), 40101);
  }
  EXPECT_EQ(a.http().post("/note/revoke-token", "", session.headers()).code(), 0);
}

TEST_F(TwoInstancesTest, NoteIdsAreUniqueAndGrowAcrossInstances) {
  const Session session = a.sign_in("alice");
  constexpr int kClients = 4;
  constexpr int kNotesEach = 30;
  std::vector<std::vector<std::int64_t>> ids(kClients);
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int n = 0; n < kNotesEach; ++n) {
        ServiceFixture& instance = (c + n) % 2 == 0 ? a : b;
        const Reply created = instance.http().post(
            "/note/create-note",
            json{{"content", std::to_string(c) + "/" + std::to_string(n)}}.dump(),
            session.headers());
        if (created.code() != 0) {
          ADD_FAILURE() << created.body;
          return;
        }
        ids[c].push_back(created.data().at("id").get<std::int64_t>());
      }
    });
  }
  for (auto& client : clients) client.join();

  std::set<std::int64_t> all;
  for (const auto& own : ids) {
    // One client's notes, each acknowledged before the next was sent, get
    // growing ids even when they alternate between instances.
    EXPECT_TRUE(std::is_sorted(own.begin(), own.end()) &&
                std::adjacent_find(own.begin(), own.end()) == own.end());
    all.insert(own.begin(), own.end());
  }
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kClients * kNotesEach));

  for (ServiceFixture* instance : {&a, &b}) {
    const Reply listed = instance->http().get("/note/get-note-list?lastId=0", session.headers());
    ASSERT_EQ(listed.code(), 0);
    std::vector<std::int64_t> newest_first;
    for (const auto& note : listed.data()) newest_first.push_back(note.at("id"));
    EXPECT_EQ(newest_first, std::vector<std::int64_t>(all.rbegin(), all.rend()));
  }
  // lastId from one instance pages correctly on the other.
  const std::int64_t middle = *std::next(all.begin(), static_cast<long>(all.size() / 2));
  const Reply older =
      b.http().get("/note/get-note-list?lastId=" + std::to_string(middle), session.headers());
  ASSERT_EQ(older.code(), 0);
  std::vector<std::int64_t> older_ids;
  for (const auto& note : older.data()) older_ids.push_back(note.at("id"));
  EXPECT_EQ(older_ids,
            std::vector<std::int64_t>(std::make_reverse_iterator(all.find(middle)), all.rend()));
}

TEST_F(TwoInstancesTest, SignInGuessesAreCountedAcrossInstances) {
  for (int i = 0; i < kFreeFailures; ++i) {
    ServiceFixture& instance = i % 2 == 0 ? a : b;
    EXPECT_EQ(submit_form(instance.port(), instance.new_ticket(), "alice", "wrong").status, 401);
  }
  for (ServiceFixture* instance : {&a, &b}) {
    const Reply locked = submit_form(instance->port(), instance->new_ticket(), "alice", kPassword);
    EXPECT_EQ(locked.status, 429) << locked.body.substr(0, 200);
  }
}

// Clients keep creating notes, each answered failure retried as a new note,
// while the PostgreSQL server stops and starts again.
TEST(PostgresRestartTest, ClientsRetryingThroughAServerRestartLoseNothing) {
  ServiceFixture service(StoreKind::kPostgres);
  service.start();
  const Session session = service.sign_in("alice");

  std::atomic<bool> running{true};
  std::mutex mutex;
  std::set<std::string> acknowledged;
  std::atomic<int> failures{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 4; ++c) {
    clients.emplace_back([&, c] {
      for (int n = 0; running; ++n) {
        const std::string text = std::to_string(c) + "/" + std::to_string(n);
        const Reply created = service.http().post(
            "/note/create-note", json{{"content", text}}.dump(), session.headers());
        if (created.code() == 0) {
          const std::lock_guard lock(mutex);
          acknowledged.insert(text);
        } else {
          // Down: a clear error, never a crash or a false success.
          if (created.status != 500 || created.code() != 50000) {
            ADD_FAILURE() << created.status << " " << created.body;
          }
          ++failures;
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  PostgresCluster::instance().stop_server();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const Reply down = service.http().get("/note/get-note-list?lastId=0", session.headers());
  EXPECT_EQ(down.status, 500);
  EXPECT_EQ(down.code(), 50000);
  PostgresCluster::instance().start_server();

  bool answering = false;
  for (int i = 0; i < 300 && !answering; ++i) {
    answering = service.http().get("/note/get-note-list?lastId=0", session.headers()).code() == 0;
    if (!answering) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(answering);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  running = false;
  for (auto& client : clients) client.join();

  EXPECT_GT(failures.load(), 0);
  expect_listed_once(all_notes(service.http(), session), acknowledged);
}

// The real executable, twice on one database.
class TwoProcessesTest : public ::testing::Test {
 protected:
  int serve(std::unique_ptr<ChildProcess>& child) {
    child = std::make_unique<ChildProcess>(
        std::vector<std::string>{"serve", "--listen", "127.0.0.1:0", "--db", uri, "--quiet"});
    const auto line = child->wait_for_stderr_line("listening on port ");
    if (!line) {
      ADD_FAILURE() << "notesvc did not start: " << child->stderr_text();
      return 0;
    }
    // The database is named without the URI's query, where secrets may be.
    EXPECT_EQ(line->find("host="), std::string::npos) << *line;
    std::smatch match;
    EXPECT_TRUE(std::regex_search(*line, match, std::regex("port (\\d+)"))) << *line;
    return std::stoi(match[1]);
  }

  TempDir dir;
  std::string uri = PostgresCluster::instance().new_database();
};

TEST_F(TwoProcessesTest, EightClientsOverTwoInstancesLoseNothingWhenOneIsKilled) {
  const auto password_file = dir.path() / "password";
  std::ofstream(password_file) << kPassword << "\n";
  const RunResult added =
      run_notesvc({"add-user", "alice", "--db", uri, "--password-file", password_file.string()});
  ASSERT_EQ(added.exit_code, 0) << added.err;

  std::unique_ptr<ChildProcess> first;
  std::unique_ptr<ChildProcess> second;
  const std::array<int, 2> ports = {serve(first), serve(second)};
  ASSERT_GT(ports[0], 0);
  ASSERT_GT(ports[1], 0);

  const std::string ticket = Http(ports[0]).get("/note/get-login-qrcode").data().at("ticket");
  const RunResult approved = run_notesvc({"approve", ticket, "--user", "alice", "--db", uri});
  ASSERT_EQ(approved.exit_code, 0) << approved.err;
  const Reply redeemed = check_ticket(Http(ports[1]), ticket);
  ASSERT_EQ(redeemed.code(), 0) << redeemed.body;
  const Session session{redeemed.data().at("token").get<std::string>(), 0};

  constexpr int kClients = 8;
  constexpr int kNotesEach = 500;
  std::atomic<int> done{0};
  std::atomic<bool> first_alive{true};
  std::mutex mutex;
  std::set<std::string> acknowledged;
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int n = 0; n < kNotesEach; ++n) {
        // Spread over both; every retry is a new note, so an answer lost with
        // the killed instance cannot hide a doubled note.
        for (int attempt = 0;; ++attempt) {
          const bool on_first = first_alive && (c + n + attempt) % 2 == 0;
          const std::string text =
              std::to_string(c) + "/" + std::to_string(n) + "/" + std::to_string(attempt);
          const Reply created =
              Http(ports[on_first ? 0 : 1])
                  .post("/note/create-note", json{{"content", text}}.dump(), session.headers());
          if (created.code() == 0) {
            const std::lock_guard lock(mutex);
            acknowledged.insert(text);
            break;
          }
          if (!on_first || attempt > 20) {
            ADD_FAILURE() << "the surviving instance failed: " << created.status << " "
                          << created.body;
            return;
          }
        }
        if (++done == kClients * kNotesEach / 3) {
          first->send_signal(SIGKILL);
          first_alive = false;
        }
      }
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_TRUE(WIFSIGNALED(first->wait()));

  EXPECT_EQ(acknowledged.size(), static_cast<std::size_t>(kClients * kNotesEach));
  expect_listed_once(all_notes(Http(ports[1]), session), acknowledged);
}

TEST(PostgresLocationTest, SecretsStayOutOfTheCommandLineAndTheMessages) {
  EXPECT_EQ(describe_location("postgresql://bob:secret@db.example:5432/notes?sslmode=require"),
            "postgresql://…@db.example:5432/notes");
  EXPECT_EQ(describe_location("postgres://db.example/notes#x"), "postgres://db.example/notes");
  EXPECT_EQ(describe_location("/var/lib/notes.db"), "/var/lib/notes.db");

  for (const std::string uri : {"postgresql://bob:secret@127.0.0.1:1/notes",
                                "postgresql://127.0.0.1:1/notes?user=bob&password=secret"}) {
    SCOPED_TRACE(uri);
    const RunResult refused = run_notesvc({"serve", "--db", uri});
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_NE(refused.err.find("PGPASSWORD"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.err.find("secret"), std::string::npos) << refused.err;
  }
  // No server there: a clear failure naming the database, without its user.
  const RunResult unreachable =
      run_notesvc({"add-user", "bob", "--db", "postgresql://carol@127.0.0.1:1/notes"}, kPassword);
  EXPECT_EQ(unreachable.exit_code, 1);
  EXPECT_NE(unreachable.err.find("postgresql://…@127.0.0.1:1/notes"), std::string::npos)
      << unreachable.err;
  EXPECT_EQ(unreachable.err.find("carol@"), std::string::npos) << unreachable.err;
}

TEST(PostgresStorageTest, SchemaVersionIsRecordedAndANewerOneIsRefused) {
  const std::string uri = PostgresCluster::instance().new_database();
  {
    Database db = Database::connect(uri);
    EXPECT_EQ(db.schema_version(), Database::kSchemaVersion);
    db.exec("UPDATE notesvc_schema SET version = 99");
  }
  try {
    Database::connect(uri);
    FAIL() << "a newer schema was accepted";
  } catch (const DatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("99"), std::string::npos) << e.what();
  }
}

// A connection that dies while its transaction waits for the writers' lock
// fails that transaction only: the next one reconnects and goes through.
TEST(PostgresStorageTest, AConnectionLostWhileWaitingForTheWritersLockRecovers) {
  const std::string uri = PostgresCluster::instance().new_database();
  // Waits for the lock until it is terminated, however slowly that comes.
  const DatabaseTimeouts patient{std::chrono::minutes(2), std::chrono::minutes(2)};
  Database db = Database::connect(uri, SchemaCheck::kMigrate, patient);
  Database holder = Database::connect(uri);
  Database admin = Database::connect(uri);
  auto held = std::make_optional<Transaction>(holder);

  std::atomic<bool> threw{false};
  std::thread waiter([&] {
    try {
      Transaction tx(db);
      tx.commit();
    } catch (const DatabaseError&) {
      threw = true;
    }
  });
  bool terminated = false;
  for (int i = 0; i < 200 && !terminated; ++i) {
    terminated = admin
                     .prepare(
                         "SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                         "WHERE datname = current_database() AND wait_event_type = 'Lock'")
                     .step();
    if (!terminated) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  waiter.join();
  ASSERT_TRUE(terminated);
  EXPECT_TRUE(threw);
  held.reset();

  Transaction tx(db);
  db.exec("CREATE TABLE after_the_loss (x INTEGER)");
  tx.commit();
  EXPECT_FALSE(db.prepare("SELECT x FROM after_the_loss").step());
}

std::string setting(Database& db, const char* name) {
  auto stmt = db.prepare("SELECT current_setting(?1)");
  stmt.bind(1, name);
  EXPECT_TRUE(stmt.step());
  return stmt.column_text(0);
}

// Every connection gets a lock and a statement timeout, and a reconnected one
// gets them again; what the operator put in the URI stays.
TEST(PostgresStorageTest, TimeoutsAreSetOnEveryConnectionUnlessTheUriSetsItsOwn) {
  const std::string uri = PostgresCluster::instance().new_database();
  struct Case {
    const char* name;
    std::string uri;
    const char* lock_timeout;
    const char* statement_timeout;
  };
  const std::vector<Case> cases = {
      {"the defaults", uri, "5s", "10s"},
      {"the operator's lock timeout", uri + "&options=-c%20lock_timeout%3D1500", "1500ms", "10s"},
  };
  Database admin = Database::connect(uri);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Database db = Database::connect(c.uri);
    EXPECT_EQ(setting(db, "lock_timeout"), c.lock_timeout);
    EXPECT_EQ(setting(db, "statement_timeout"), c.statement_timeout);
    EXPECT_EQ(setting(db, "idle_in_transaction_session_timeout"), "30s");
    const char* others =
        "FROM pg_stat_activity WHERE datname = current_database() AND pid <> pg_backend_pid() "
        "AND application_name = 'notesvc'";
    admin.prepare(std::string("SELECT pg_terminate_backend(pid) ") + others).run();
    // Gone from the server: its goodbye is on db's socket before db's next
    // statement, which then reconnects first.
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
      auto count = admin.prepare(std::string("SELECT count(*) ") + others);
      gone = count.step() && count.column_int(0) == 0;
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(gone);
    EXPECT_EQ(setting(db, "lock_timeout"), c.lock_timeout) << "after reconnecting";
    EXPECT_EQ(setting(db, "statement_timeout"), c.statement_timeout) << "after reconnecting";
  }
}

struct ConnectionFinish {
  void operator()(PGconn* conn) const noexcept { PQfinish(conn); }
};
using Connection = std::unique_ptr<PGconn, ConnectionFinish>;

// A session of our own, outside notesvc, holding the lock that notesvc's
// sign-in writes take, as a hung instance would.
Connection hold_sign_in_lock(const std::string& uri) {
  Connection conn(PQconnectdb(uri.c_str()));
  EXPECT_EQ(PQstatus(conn.get()), CONNECTION_OK) << PQerrorMessage(conn.get());
  const std::string sql =
      "BEGIN; SELECT pg_advisory_xact_lock(" + std::to_string(kSignInLockKey) + ")";
  PGresult* result = PQexec(conn.get(), sql.c_str());
  EXPECT_EQ(PQresultStatus(result), PGRES_TUPLES_OK) << PQerrorMessage(conn.get());
  PQclear(result);
  return conn;
}

// A statement the server cancels (a lock waited for too long, a statement run
// too long) is "busy", which the service answers with 503, not an internal
// error; the connection is fine afterwards.
TEST(PostgresStorageTest, TimedOutStatementsAreBusyAndTheConnectionGoesOn) {
  const std::string uri = PostgresCluster::instance().new_database();
  const Connection holder = hold_sign_in_lock(uri);
  const DatabaseTimeouts timeouts{std::chrono::milliseconds(300), std::chrono::milliseconds(300)};
  Database db = Database::connect(uri, SchemaCheck::kAlreadyCurrent, timeouts);
  struct Case {
    const char* name;
    std::function<void()> work;
  };
  const std::vector<Case> cases = {
      {"the sign-in lock held elsewhere", [&] { Transaction tx(db); }},
      {"a statement that runs too long", [&] { db.prepare("SELECT pg_sleep(30)").run(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(c.work(), DatabaseBusy);
    // Far below what it would otherwise wait: forever, or 30 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(setting(db, "lock_timeout"), "300ms");
  }
}

}  // namespace
}  // namespace notesvc::testing
