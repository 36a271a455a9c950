// notesvc under load against its database: creates per second through notesvc
// (two instances on one throwaway PostgreSQL, keep-alive clients, one request
// at a time each, client c signed in as user c of 64) beside pgbench doing the
// least a create must do (the token looked up and one note inserted, in one
// transaction) at the same concurrency in the same run, with 1 client and
// with 64; then lists through notesvc. synchronous_commit stays on.
// Then the default store, SQLite: one instance on a file, creates through
// notesvc beside the same least work done straight on the file, at
// synchronous=FULL (what notesvc sets) and at NORMAL, which is what FULL
// costs.
//
// Usage: bench_notesvc_load [seconds per phase, default 5]
#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "database.h"
#include "postgres_cluster.h"
#include "secrets.h"
#include "tokens.h"
#include "users.h"

namespace {

using Clock = std::chrono::steady_clock;

// One `notesvc serve` child on a given port, killed at the end.
class Instance {
 public:
  Instance(const std::string& db, int port) : port_(port) {
    const std::string listen = "127.0.0.1:" + std::to_string(port);
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(null_fd, STDOUT_FILENO);
      dup2(null_fd, STDERR_FILENO);
      execl(NOTESVC_BINARY, "notesvc", "serve", "--listen", listen.c_str(), "--db", db.c_str(),
            "--quiet",
            // Every client comes from 127.0.0.1.
            "--max-connections-per-address", "1000", static_cast<char*>(nullptr));
      _exit(127);
    }
    ::close(null_fd);
    httplib::Client cli("127.0.0.1", port_);
    cli.set_connection_timeout(1);
    cli.set_read_timeout(5);
    for (int i = 0; i < 500; ++i) {
      if (cli.Get("/note/get-login-qrcode")) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("notesvc did not start on port " + std::to_string(port));
  }
  ~Instance() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;
  int port() const { return port_; }

 private:
  int port_;
  pid_t pid_ = -1;
};

struct Figures {
  double per_second = 0;
  double p50_ms = 0;
  double p99_ms = 0;
  int failures = 0;
};

Figures summarize(std::vector<double> latencies_ms, double seconds, int failures) {
  std::sort(latencies_ms.begin(), latencies_ms.end());
  Figures figures;
  figures.per_second = static_cast<double>(latencies_ms.size()) / seconds;
  if (!latencies_ms.empty()) {
    figures.p50_ms = latencies_ms[latencies_ms.size() / 2];
    figures.p99_ms = latencies_ms[latencies_ms.size() * 99 / 100];
  }
  figures.failures = failures;
  return figures;
}

// `clients` threads, each with its own keep-alive connections, sending
// requests round-robin over the instances for `seconds`.
template <class Request>
Figures measure(const std::vector<int>& ports, int clients, int seconds, Request request) {
  std::mutex mutex;
  std::vector<double> latencies;
  std::atomic<int> failures{0};
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      std::vector<std::unique_ptr<httplib::Client>> connections;
      for (const int port : ports) {
        connections.push_back(std::make_unique<httplib::Client>("127.0.0.1", port));
        connections.back()->set_keep_alive(true);
        connections.back()->set_tcp_nodelay(true);
      }
      std::vector<double> own;
      for (std::size_t n = static_cast<std::size_t>(c); Clock::now() < end; ++n) {
        const auto start = Clock::now();
        if (request(*connections[n % connections.size()], static_cast<std::size_t>(c), n)) {
          own.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        } else {
          ++failures;
        }
      }
      const std::lock_guard lock(mutex);
      latencies.insert(latencies.end(), own.begin(), own.end());
    });
  }
  for (auto& thread : threads) thread.join();
  return summarize(std::move(latencies), seconds, failures);
}

// A loopback port free right now: bound to port 0, read back, released.
int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("cannot find a free port");
  }
  close(fd);
  return ntohs(address.sin_port);
}

constexpr int kUsers = 64;

// pgbench's transaction: what a create through notesvc does at the least.
constexpr const char* kPgbenchScript = R"sql(\set n random(1, 64)
BEGIN;
SELECT t.user_id FROM bench_tokens b JOIN tokens t ON t.token_hash = b.token_hash WHERE b.n = :n AND t.expires_at > 0 \gset
INSERT INTO notes (user_id, content, created_at) VALUES (:user_id, 'a note of some length', 0);
END;
)sql";

// pgbench at `clients` connections for `seconds`; its per-transaction log
// gives the rate and the percentiles.
Figures pgbench(const std::string& folder, const std::string& uri, int clients, int seconds) {
  const std::string run_folder = folder + "/pgbench-" + std::to_string(clients);
  std::filesystem::create_directories(run_folder);
  std::ofstream(run_folder + "/create.sql") << kPgbenchScript;
  const std::string command = "cd '" + run_folder + "' && " + NOTESVC_POSTGRES_BINDIR +
                              "/pgbench -n -M extended -l -f create.sql -c " +
                              std::to_string(clients) + " -j " +
                              std::to_string(std::min(clients, 2)) + " -T " +
                              std::to_string(seconds) + " '" + uri + "' > pgbench.out 2>&1";
  if (std::system(command.c_str()) != 0) {
    std::ifstream out(run_folder + "/pgbench.out");
    std::stringstream text;
    text << out.rdbuf();
    throw std::runtime_error("pgbench failed: " + text.str());
  }
  std::vector<double> latencies;
  for (const auto& entry : std::filesystem::directory_iterator(run_folder)) {
    if (!entry.path().filename().string().starts_with("pgbench_log")) continue;
    std::ifstream log(entry.path());
    std::string line;
    while (std::getline(log, line)) {
      std::istringstream fields(line);
      long client = 0;
      long transaction = 0;
      double micros = 0;
      if (fields >> client >> transaction >> micros) latencies.push_back(micros / 1000);
    }
  }
  return summarize(std::move(latencies), seconds, 0);
}

void print_row(const std::string& name, const Figures& through, const Figures& database) {
  std::printf("| %-22s | %7.0f | %6.1f | %6.1f | %7.0f | %6.1f | %6.1f | %5.2f | %d |\n",
              name.c_str(), through.per_second, through.p50_ms, through.p99_ms, database.per_second,
              database.p50_ms, database.p99_ms,
              database.per_second > 0 ? through.per_second / database.per_second : 0.0,
              through.failures);
  std::fflush(stdout);
}

// The least a create does on SQLite, from `clients` threads with a connection
// each, for `seconds`: the token looked up and one note inserted, in one
// write transaction, at the given synchronous setting.
Figures sqlite_creates(const std::string& path, const std::vector<std::string>& token_hashes,
                       int clients, int seconds, const char* synchronous) {
  std::mutex mutex;
  // SQLite's busy wait polls, so with nothing between its transactions a
  // writer may starve behind the others for seconds; the writers here take
  // turns, so the figure is the file's rate rather than the busy wait's.
  std::mutex writer;
  std::vector<double> latencies;
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      notesvc::Database db = notesvc::Database::open(path, notesvc::SchemaCheck::kAlreadyCurrent);
      db.exec(synchronous);
      std::vector<double> own;
      for (std::size_t n = static_cast<std::size_t>(c); Clock::now() < end; ++n) {
        const auto start = Clock::now();
        const std::lock_guard turn(writer);
        notesvc::Transaction transaction(db);
        auto user =
            db.prepare("SELECT user_id FROM tokens WHERE token_hash = ?1 AND expires_at > 0");
        user.bind(1, token_hashes[n % token_hashes.size()]);
        if (!user.step()) throw std::runtime_error("a benchmark token is missing");
        db.prepare("INSERT INTO notes (user_id, content, created_at) VALUES (?1, ?2, 0)")
            .bind(1, user.column_int(0))
            .bind(2, "a note of some length")
            .run();
        transaction.commit();
        own.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      }
      const std::lock_guard lock(mutex);
      latencies.insert(latencies.end(), own.begin(), own.end());
    });
  }
  for (auto& thread : threads) thread.join();
  return summarize(std::move(latencies), seconds, 0);
}

// Users 1..kUsers with a token each on `database`; their tokens.
std::vector<std::string> add_bench_users(notesvc::Database& database) {
  std::vector<std::string> tokens;
  for (int u = 1; u <= kUsers; ++u) {
    const std::int64_t user = notesvc::add_user(
        database, {"bench" + std::to_string(u), "", "", "bench password"}, 1'800'000'000);
    tokens.push_back(notesvc::issue_token(database, user, std::time(nullptr), 24 * 3600).token);
  }
  return tokens;
}

httplib::Headers bench_headers(const std::vector<std::string>& tokens, std::size_t client) {
  return {{"Authorization", "Bearer " + tokens[client % tokens.size()]}, {"X-Auth-AppId", "24680"}};
}

bool create_through(httplib::Client& cli, const httplib::Headers& headers, std::size_t n) {
  const std::string body =
      nlohmann::json{{"content", "a note of some length, number " + std::to_string(n)}}.dump();
  const auto res = cli.Post("/note/create-note", headers, body, "application/json");
  return res && res->status == 200;
}

void run_sqlite(const std::string& folder, int seconds) {
  const std::string path = folder + "/notes.db";
  std::vector<std::string> tokens;
  std::vector<std::string> token_hashes;
  {
    notesvc::Database database = notesvc::Database::open(path);
    tokens = add_bench_users(database);
    for (const auto& token : tokens) token_hashes.push_back(notesvc::secret_hash(token));
  }
  const Instance instance(path, free_port());
  std::printf(
      "\n| SQLite creates | notesvc/s | p50 ms | p99 ms | FULL/s | p50 ms | p99 ms | NORMAL/s | "
      "p50 ms | p99 ms | failed |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const int clients : {1, 8, kUsers}) {
    const Figures through = measure({instance.port()}, clients, seconds,
                                    [&](httplib::Client& cli, std::size_t client, std::size_t n) {
                                      return create_through(cli, bench_headers(tokens, client), n);
                                    });
    const Figures full =
        sqlite_creates(path, token_hashes, clients, seconds, "PRAGMA synchronous=FULL");
    const Figures normal =
        sqlite_creates(path, token_hashes, clients, seconds, "PRAGMA synchronous=NORMAL");
    std::printf(
        "| %d %-12s | %7.0f | %6.1f | %6.1f | %6.0f | %6.1f | %6.1f | %8.0f | %6.1f | %6.1f | %d "
        "|\n",
        clients, clients == 1 ? "client" : "clients", through.per_second, through.p50_ms,
        through.p99_ms, full.per_second, full.p50_ms, full.p99_ms, normal.per_second, normal.p50_ms,
        normal.p99_ms, through.failures);
    std::fflush(stdout);
  }
}

void run(const std::string& folder, int seconds) {
  auto& cluster = notesvc::testing::PostgresCluster::instance();
  const std::string uri = cluster.new_database();
  std::vector<std::string> tokens;
  {
    notesvc::Database database = notesvc::Database::open_location(uri);
    database.exec("CREATE TABLE bench_tokens (n BIGINT PRIMARY KEY, token_hash TEXT NOT NULL)");
    tokens = add_bench_users(database);
    for (std::size_t u = 0; u < tokens.size(); ++u) {
      database.prepare("INSERT INTO bench_tokens (n, token_hash) VALUES (?1, ?2)")
          .bind(1, static_cast<std::int64_t>(u + 1))
          .bind(2, notesvc::secret_hash(tokens[u]))
          .run();
    }
  }
  std::vector<std::unique_ptr<Instance>> running;
  std::vector<int> ports;
  for (int i = 0; i < 2; ++i) {
    running.push_back(std::make_unique<Instance>(uri, free_port()));
    ports.push_back(running.back()->port());
  }
  const auto headers = [&](std::size_t client) { return bench_headers(tokens, client); };
  const auto create = [&](httplib::Client& cli, std::size_t client, std::size_t n) {
    return create_through(cli, headers(client), n);
  };
  for (const int clients : {1, kUsers}) {
    const Figures through = measure(ports, clients, seconds, create);
    const Figures database = pgbench(folder, uri, clients, seconds);
    print_row(std::to_string(clients) + (clients == 1 ? " client" : " clients"), through, database);
  }
  // Each user's newest page (the creates above made a few hundred notes each).
  const Figures list =
      measure(ports, kUsers, seconds, [&](httplib::Client& cli, std::size_t client, std::size_t) {
        const auto res = cli.Get("/note/get-note-list?lastId=0", headers(client));
        return res && res->status == 200;
      });
  std::printf("\nlists, 64 clients: %.0f/s, p50 %.1f ms, p99 %.1f ms, %d failed\n", list.per_second,
              list.p50_ms, list.p99_ms, list.failures);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::stoi(argv[1]) : 5;
  std::string folder = (std::filesystem::temp_directory_path() / "notesvc-load-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) return 1;
  std::printf("two notesvc instances, %d users, %d s per phase, %u cores\n\n", kUsers, seconds,
              std::thread::hardware_concurrency());
  std::printf(
      "| creates                | notesvc/s | p50 ms | p99 ms | pgbench/s | p50 ms | p99 ms | "
      "ratio | failed |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  try {
    run(folder, seconds);
    run_sqlite(folder, seconds);
  } catch (const std::exception& e) {
    std::cerr << "bench_notesvc_load: " << e.what() << '\n';
    std::filesystem::remove_all(folder);
    return 1;
  }
  std::filesystem::remove_all(folder);
  return 0;
}
