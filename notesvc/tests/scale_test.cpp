// One instance's pool of database connections and the per-user order of
// note writes on PostgreSQL: users write at the same time, one user's notes
// still commit in id order, lost connections come back, a database that is
// down fails requests at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "database.h"
#include "postgres_cluster.h"
#include "postgres_store.h"
#include "test_support.h"

namespace notesvc::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using SteadyClock = std::chrono::steady_clock;

Reply create(Http http, const Session& session, const std::string& text) {
  return http.post("/note/create-note", json{{"content", text}}.dump(), session.headers());
}

// The service's own backends (the admin connection excluded): their count.
std::int64_t service_backends(Database& admin) {
  auto count = admin.prepare(
      "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
      "AND application_name = 'notesvc' AND pid <> pg_backend_pid()");
  count.step();
  return count.column_int(0);
}

class PostgresPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service.start();
    alice = service.sign_in("alice");
    bob = service.sign_in("bob");
  }

  ServiceFixture service{StoreKind::kPostgres};
  Session alice;
  Session bob;
};

// The lock a note's write takes is its user's: while another connection
// holds alice's advisory lock, alice's create waits and bob's goes through;
// alice's note, once written, has the higher id (ids are drawn under the
// lock, which is what keeps one user's ids in commit order).
TEST_F(PostgresPoolTest, AUsersLockHoldsOnlyThatUsersWrites) {
  Database holder = Database::connect(service.db_location());
  // Outside any transaction, where the activity seen would stay as it was.
  Database watcher = Database::connect(service.db_location());
  const auto alice_id = service.add_user("alice");
  holder.exec("BEGIN");
  holder.prepare("SELECT pg_advisory_xact_lock(?1)").bind(1, alice_id).run();

  auto alices =
      std::async(std::launch::async, [&] { return create(service.http(), alice, "alice's note"); });
  // Seen waiting by the server, at once: her write may wait only up to the
  // lock timeout (5 s), so the test spends no more of it than it must.
  bool waiting = false;
  for (int i = 0; i < 400 && !waiting && alices.wait_for(0ms) == std::future_status::timeout; ++i) {
    auto stmt = watcher.prepare(
        "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
        "AND application_name = 'notesvc' AND wait_event_type = 'Lock'");
    waiting = stmt.step() && stmt.column_int(0) > 0;
    if (!waiting) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(waiting) << "alice's write did not wait";

  const auto started = SteadyClock::now();
  const Reply bobs = create(service.http(), bob, "bob's note");
  ASSERT_EQ(bobs.code(), 0) << bobs.body;
  EXPECT_LT(SteadyClock::now() - started, 5s);
  EXPECT_EQ(alices.wait_for(0ms), std::future_status::timeout)
      << "alice's write went on while her lock was held";

  holder.exec("ROLLBACK");
  const Reply alices_reply = alices.get();
  ASSERT_EQ(alices_reply.code(), 0) << alices_reply.body;
  EXPECT_GT(alices_reply.data().at("id").get<std::int64_t>(),
            bobs.data().at("id").get<std::int64_t>());
}

// Every backend of the pool is terminated; once they are gone, every request
// is answered as before: the pool's connections are made again, not used
// dead.
TEST_F(PostgresPoolTest, TerminatedConnectionsAreReplaced) {
  // Enough requests at once that the pool holds several connections.
  std::vector<std::future<Reply>> parallel;
  for (int i = 0; i < 8; ++i) {
    parallel.push_back(std::async(std::launch::async, [&, i] {
      return create(service.http(), i % 2 == 0 ? alice : bob, "before " + std::to_string(i));
    }));
  }
  for (auto& reply : parallel) ASSERT_EQ(reply.get().code(), 0);

  Database admin = Database::connect(service.db_location());
  ASSERT_GE(service_backends(admin), 2);
  admin
      .prepare(
          "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = "
          "current_database() AND application_name = 'notesvc' AND pid <> pg_backend_pid()")
      .run();
  for (int i = 0; i < 200 && service_backends(admin) > 0; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(service_backends(admin), 0);

  std::vector<std::future<Reply>> after;
  for (int i = 0; i < 16; ++i) {
    after.push_back(std::async(std::launch::async, [&, i] {
      const Session& session = i % 2 == 0 ? alice : bob;
      return i % 4 < 2 ? create(service.http(), session, "after " + std::to_string(i))
                       : service.http().get("/note/get-note-list?lastId=0", session.headers());
    }));
  }
  for (auto& future : after) {
    const Reply reply = future.get();
    EXPECT_EQ(reply.code(), 0) << reply.status << " " << reply.body;
  }
  EXPECT_GE(service_backends(admin), 1);
}

struct ConnectionFinish {
  void operator()(PGconn* conn) const noexcept { PQfinish(conn); }
};
using Connection = std::unique_ptr<PGconn, ConnectionFinish>;

// What the service writes on standard error meanwhile, into a file: the
// process's descriptor 2 is swapped, so writes from every thread land whole.
class StderrCapture {
 public:
  StderrCapture() : saved_(::dup(2)) {
    std::cerr.flush();
    const int fd = ::open(path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~StderrCapture() { restore(); }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Ends the capture; what was written.
  std::string text() {
    restore();
    std::ifstream in(path());
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  }

 private:
  std::filesystem::path path() const { return dir_.path() / "stderr.txt"; }
  void restore() {
    if (saved_ < 0) return;
    std::cerr.flush();
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }

  TempDir dir_;
  int saved_;
};

// Another session (a hung instance, say) holds the lock that sign-in writes
// take. Ticket checks wait for it only up to the lock timeout, or for a
// connection only up to the pool's wait, and are then told the service is
// busy (503), never left waiting without end nor answered "internal error";
// requests that need no lock are still answered meanwhile.
TEST_F(PostgresPoolTest, ASignInLockHeldElsewhereGetsBusyAnswersInsteadOfAnEndlessWait) {
  constexpr int kChecks = 10;  // more than the pool has connections
  std::vector<std::string> tickets;
  for (int i = 0; i <= kChecks; ++i) tickets.push_back(service.new_ticket());

  // Opened first: opening brings the schema up to date under that lock.
  Database admin = service.open_db();
  StderrCapture log;
  Connection holder(PQconnectdb(service.db_location().c_str()));
  ASSERT_EQ(PQstatus(holder.get()), CONNECTION_OK) << PQerrorMessage(holder.get());
  const std::string take_lock =
      "BEGIN; SELECT pg_advisory_xact_lock(" + std::to_string(kSignInLockKey) + ")";
  PGresult* taken = PQexec(holder.get(), take_lock.c_str());
  ASSERT_EQ(PQresultStatus(taken), PGRES_TUPLES_OK) << PQerrorMessage(holder.get());
  PQclear(taken);

  struct Answer {
    Reply reply;
    SteadyClock::duration took{};
  };
  const auto timed = [](const std::function<Reply()>& request) {
    const auto start = SteadyClock::now();
    Reply reply = request();
    return Answer{std::move(reply), SteadyClock::now() - start};
  };
  std::vector<std::future<Answer>> checks;
  for (int i = 0; i < kChecks; ++i) {
    checks.push_back(std::async(std::launch::async, [&, i] {
      return timed([&] {
        return service.http().post("/note/check-login-ticket", json{{"ticket", tickets[i]}}.dump());
      });
    }));
  }
  bool waiting = false;
  for (int i = 0; i < 400 && !waiting; ++i) {
    auto stmt = admin.prepare(
        "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
        "AND application_name = 'notesvc' AND wait_event_type = 'Lock'");
    waiting = stmt.step() && stmt.column_int(0) > 0;
    if (!waiting) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(waiting) << "no ticket check reached the lock";

  // Bounds: the pool's wait and the lock timeout are 5 s each; on a machine
  // shared with other builds a request may also queue for a worker behind
  // the others, so the bounds leave room, while an endless wait would pass
  // them by far.
  const Answer profile =
      timed([&] { return service.http().get("/note/get-user-profile", alice.headers()); });
  EXPECT_TRUE(profile.reply.code() == 0 ||
              (profile.reply.status == 503 && profile.reply.code() == 50300))
      << profile.reply.body;
  EXPECT_LT(profile.took, 60s);

  httplib::Client page("127.0.0.1", service.port());
  page.set_read_timeout(120);
  const auto approval = page.Post(
      "/login/approve",
      httplib::Params{{"ticket", tickets[kChecks]}, {"name", "alice"}, {"password", kPassword}});
  ASSERT_TRUE(approval);
  EXPECT_EQ(approval->status, 503);
  EXPECT_NE(approval->body.find("服务繁忙"), std::string::npos) << approval->body;
  EXPECT_FALSE(approval->get_header_value("Retry-After").empty());

  for (auto& check : checks) {
    const Answer answer = check.get();
    EXPECT_EQ(answer.reply.status, 503) << answer.reply.body;
    EXPECT_EQ(answer.reply.code(), 50300);
    EXPECT_EQ(answer.reply.message(), "服务繁忙，请稍后再试");
    EXPECT_LT(answer.took, 90s);
  }

  // The lock gone, the same tickets are answered as ever.
  holder.reset();
  const Reply pending =
      service.http().post("/note/check-login-ticket", json{{"ticket", tickets[0]}}.dump());
  EXPECT_EQ(pending.code(), 0) << pending.body;
  EXPECT_EQ(service.http().get("/note/get-user-profile", alice.headers()).code(), 0);

  const std::string text = log.text();
  std::cerr << text;
  EXPECT_EQ(text.find("internal error"), std::string::npos) << text;
  EXPECT_NE(text.find("notesvc: database busy on /note/check-login-ticket"), std::string::npos)
      << text;
}

// With the server stopped, requests of every kind fail at once with the
// service's error, and once it is back they are answered again.
TEST_F(PostgresPoolTest, ADatabaseThatIsDownFailsRequestsQuicklyAndCleanly) {
  PostgresCluster::instance().stop_server();
  std::vector<std::future<std::pair<Reply, SteadyClock::duration>>> down;
  for (int i = 0; i < 16; ++i) {
    down.push_back(std::async(std::launch::async, [&, i] {
      const auto started = SteadyClock::now();
      const Session& session = i % 2 == 0 ? alice : bob;
      Reply reply = i % 4 < 2
                        ? create(service.http(), session, "lost " + std::to_string(i))
                        : service.http().get("/note/get-note-list?lastId=0", session.headers());
      return std::make_pair(std::move(reply), SteadyClock::now() - started);
    }));
  }
  for (auto& future : down) {
    const auto [reply, took] = future.get();
    EXPECT_EQ(reply.status, 500) << reply.body;
    EXPECT_EQ(reply.code(), 50000) << reply.body;
    EXPECT_LT(took, 2s);
  }
  PostgresCluster::instance().start_server();

  bool answering = false;
  for (int i = 0; i < 300 && !answering; ++i) {
    answering = create(service.http(), alice, "back " + std::to_string(i)).code() == 0;
    if (!answering) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(answering);
  const std::vector<json> notes = all_notes(service.http(), bob);
  for (const auto& note : notes) {
    EXPECT_FALSE(note.at("content").get<std::string>().starts_with("lost "));
  }
}

// One user's notes as a pass of lastId paging saw them.
struct Pass {
  std::vector<std::int64_t> ids;  // in the order listed
  std::set<std::string> acknowledged_before;
  std::set<std::string> listed;
};

Pass page_through(Http http, const Session& session) {
  Pass pass;
  std::int64_t last_id = 0;
  for (;;) {
    const Reply page =
        http.get("/note/get-note-list?lastId=" + std::to_string(last_id), session.headers());
    EXPECT_EQ(page.code(), 0) << page.body.substr(0, 200);
    if (page.code() != 0 || page.data().empty()) return pass;
    for (const auto& note : page.data()) {
      pass.ids.push_back(note.at("id").get<std::int64_t>());
      pass.listed.insert(note.at("content").get<std::string>());
    }
    last_id = pass.ids.back();
  }
}

// 32 users, each writing from two clients at once (one per instance) while a
// third pages through that user's notes with lastId, alternating instances.
// Every pass lists ids strictly falling, everything acknowledged before it
// began, and no gap: a note of the user with an id below the pass's newest
// that is acknowledged at all was committed before it, so it is listed.
TEST(PostgresPerUserOrderTest, ThirtyTwoUsersWriteWhilePagingOverTwoInstances) {
  ServiceFixture a{StoreKind::kPostgres};
  ServiceFixture b{a.db_location()};
  // All clients come from 127.0.0.1.
  a.set_max_connections_per_address(256);
  b.set_max_connections_per_address(256);
  a.start();
  b.start();
  constexpr int kUsers = 32;
  constexpr int kNotesPerWriter = 12;
  std::vector<Session> sessions;
  for (int u = 0; u < kUsers; ++u) sessions.push_back(a.sign_in("user" + std::to_string(u)));

  struct UserState {
    std::mutex mutex;
    std::map<std::int64_t, std::string> acknowledged;  // id -> text
    std::vector<Pass> passes;
    std::atomic<int> writers_done{0};
  };
  std::vector<UserState> users(kUsers);
  std::vector<std::thread> threads;
  for (int u = 0; u < kUsers; ++u) {
    for (int w = 0; w < 2; ++w) {
      threads.emplace_back([&, u, w] {
        ServiceFixture& instance = w == 0 ? a : b;
        for (int n = 0; n < kNotesPerWriter; ++n) {
          const std::string text =
              std::to_string(u) + "/" + std::to_string(w) + "/" + std::to_string(n);
          const Reply created = create(instance.http(), sessions[u], text);
          if (created.code() != 0) {
            ADD_FAILURE() << created.status << " " << created.body;
            break;
          }
          const std::lock_guard lock(users[u].mutex);
          users[u].acknowledged.emplace(created.data().at("id").get<std::int64_t>(), text);
        }
        ++users[u].writers_done;
      });
    }
    threads.emplace_back([&, u] {
      for (int p = 0; users[u].writers_done < 2; ++p) {
        std::set<std::string> before;
        {
          const std::lock_guard lock(users[u].mutex);
          for (const auto& [id, text] : users[u].acknowledged) before.insert(text);
        }
        Pass pass = page_through((p % 2 == 0 ? a : b).http(), sessions[u]);
        pass.acknowledged_before = std::move(before);
        users[u].passes.push_back(std::move(pass));
      }
    });
  }
  for (auto& thread : threads) thread.join();

  std::size_t passes = 0;
  for (int u = 0; u < kUsers; ++u) {
    SCOPED_TRACE("user" + std::to_string(u));
    const auto& acknowledged = users[u].acknowledged;
    ASSERT_EQ(acknowledged.size(), static_cast<std::size_t>(2 * kNotesPerWriter));
    for (const Pass& pass : users[u].passes) {
      ++passes;
      for (std::size_t i = 1; i < pass.ids.size(); ++i) ASSERT_LT(pass.ids[i], pass.ids[i - 1]);
      for (const auto& text : pass.acknowledged_before) ASSERT_TRUE(pass.listed.contains(text));
      if (pass.ids.empty()) continue;
      for (const auto& [id, text] : acknowledged) {
        if (id <= pass.ids.front()) {
          ASSERT_TRUE(pass.listed.contains(text)) << "note " << id << " skipped by a pass";
        }
      }
    }
    std::set<std::string> texts;
    for (const auto& [id, text] : acknowledged) texts.insert(text);
    expect_listed_once(all_notes(b.http(), sessions[u]), texts);
  }
  EXPECT_GT(passes, static_cast<std::size_t>(kUsers));
}

}  // namespace
}  // namespace notesvc::testing
