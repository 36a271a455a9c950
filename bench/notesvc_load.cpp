// notesvc under load: requests per second and p99 latency of create-note and
// get-note-list, SQLite against PostgreSQL, one instance against two behind a
// round-robin client. Each configuration gets a fresh database; PostgreSQL is
// a throwaway server of this process (as in the tests).
//
// Usage: bench_notesvc_load [seconds per phase, default 5] [clients, default 8]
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
#include <filesystem>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "database.h"
#include "postgres_cluster.h"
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
            "--quiet", static_cast<char*>(nullptr));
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
  double p99_ms = 0;
  int failures = 0;
};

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
      }
      std::vector<double> own;
      for (std::size_t n = static_cast<std::size_t>(c); Clock::now() < end; ++n) {
        const auto start = Clock::now();
        if (!request(*connections[n % connections.size()], n)) ++failures;
        own.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      }
      const std::lock_guard lock(mutex);
      latencies.insert(latencies.end(), own.begin(), own.end());
    });
  }
  for (auto& thread : threads) thread.join();
  std::sort(latencies.begin(), latencies.end());
  Figures figures;
  figures.per_second = static_cast<double>(latencies.size()) / seconds;
  if (!latencies.empty()) figures.p99_ms = latencies[latencies.size() * 99 / 100];
  figures.failures = failures;
  return figures;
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

void run(const std::string& name, const std::string& db, int instances, int clients, int seconds) {
  std::string token;
  {
    notesvc::Database database = notesvc::Database::open_location(db);
    const std::int64_t user =
        notesvc::add_user(database, {"bench", "", "", "bench password"}, 1'800'000'000);
    token = notesvc::issue_token(database, user, std::time(nullptr), 24 * 3600).token;
  }
  std::vector<std::unique_ptr<Instance>> running;
  std::vector<int> ports;
  for (int i = 0; i < instances; ++i) {
    running.push_back(std::make_unique<Instance>(db, free_port()));
    ports.push_back(running.back()->port());
  }
  const httplib::Headers headers = {{"Authorization", "Bearer " + token},
                                    {"X-Auth-AppId", "24680"}};
  const Figures create = measure(ports, clients, seconds, [&](httplib::Client& cli, std::size_t n) {
    const std::string body =
        nlohmann::json{{"content", "a note of some length, number " + std::to_string(n)}}.dump();
    const auto res = cli.Post("/note/create-note", headers, body, "application/json");
    return res && res->status == 200;
  });
  // Lists the newest page (up to 1000 notes: as many as the creates made).
  const Figures list = measure(ports, clients, seconds, [&](httplib::Client& cli, std::size_t) {
    const auto res = cli.Get("/note/get-note-list?lastId=0", headers);
    return res && res->status == 200;
  });
  std::printf("| %-23s | %9.0f | %8.1f | %9.0f | %8.1f | %d |\n", name.c_str(), create.per_second,
              create.p99_ms, list.per_second, list.p99_ms, create.failures + list.failures);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::stoi(argv[1]) : 5;
  const int clients = argc > 2 ? std::stoi(argv[2]) : 8;
  std::string folder = (std::filesystem::temp_directory_path() / "notesvc-load-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) return 1;
  std::printf("%d clients, %d s per phase, %u cores\n\n", clients, seconds,
              std::thread::hardware_concurrency());
  std::printf("| %-23s | create/s  | p99 ms   | list/s    | p99 ms   | failed |\n", "store");
  std::printf(
      "|-------------------------|-----------|----------|-----------|----------|--------|\n");
  try {
    run("SQLite, 1 instance", folder + "/notes.db", 1, clients, seconds);
    auto& cluster = notesvc::testing::PostgresCluster::instance();
    run("PostgreSQL, 1 instance", cluster.new_database(), 1, clients, seconds);
    run("PostgreSQL, 2 instances", cluster.new_database(), 2, clients, seconds);
  } catch (const std::exception& e) {
    std::cerr << "bench_notesvc_load: " << e.what() << '\n';
    std::filesystem::remove_all(folder);
    return 1;
  }
  std::filesystem::remove_all(folder);
  return 0;
}
