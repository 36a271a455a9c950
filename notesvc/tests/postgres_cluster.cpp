#include "postgres_cluster.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace notesvc::testing {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs argv with standard output and error appended to log; the exit code.
// Everything the child needs is made before fork: other threads may hold the
// allocator's lock at that moment (the restart test runs clients meanwhile).
int run(const std::vector<std::string>& argv, const std::filesystem::path& log) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (log_fd < 0 || null_fd < 0) throw std::runtime_error("cannot open " + log.string());
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(log_fd, STDOUT_FILENO);
    dup2(log_fd, STDERR_FILENO);
    dup2(null_fd, STDIN_FILENO);
    execv(args[0], args.data());
    _exit(127);
  }
  ::close(log_fd);
  ::close(null_fd);
  if (pid < 0) throw std::runtime_error("fork failed");
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct ConnectionFinish {
  void operator()(PGconn* conn) const noexcept { PQfinish(conn); }
};
struct ResultClear {
  void operator()(PGresult* result) const noexcept { PQclear(result); }
};

}  // namespace

PostgresCluster& PostgresCluster::instance() {
  static PostgresCluster cluster;
  return cluster;
}

PostgresCluster::PostgresCluster() {
  std::string pattern = (std::filesystem::temp_directory_path() / "notesvc-pg-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  if (geteuid() == 0) {
    const passwd* user = getpwnam("postgres");
    if (user == nullptr) {
      throw std::runtime_error(
          "the tests run as root and PostgreSQL refuses root, but there is no 'postgres' user "
          "to run it as (install the postgresql package)");
    }
    if (chown(dir_.c_str(), user->pw_uid, user->pw_gid) != 0) {
      throw std::runtime_error("cannot hand " + dir_.string() + " to the postgres user");
    }
  }
  pg({"initdb", "-D", (dir_ / "data").string(), "-A", "trust", "-U", "postgres", "-E", "UTF8",
      "--locale=C", "--no-sync"},
     "initdb");
  start_server();
}

PostgresCluster::~PostgresCluster() {
  try {
    pg({"pg_ctl", "-D", (dir_ / "data").string(), "-m", "immediate", "-w", "stop"}, "pg_ctl stop");
  } catch (const std::exception&) {
    // Already stopped; the folder goes either way.
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

// Runs a PostgreSQL program from its own folder, as the postgres user when
// needed. Its output goes to a log file: a server started by pg_ctl that
// inherited a pipe would keep it open.
void PostgresCluster::pg(const std::vector<std::string>& args, const char* what) const {
  std::vector<std::string> argv;
  if (geteuid() == 0) argv = {"/usr/sbin/runuser", "-u", "postgres", "--"};
  argv.push_back(std::string(NOTESVC_POSTGRES_BINDIR) + "/" + args.front());
  argv.insert(argv.end(), args.begin() + 1, args.end());
  const auto log = dir_ / "commands.log";
  if (run(argv, log) != 0) {
    throw std::runtime_error(std::string(what) + " failed:\n" + read_file(log) +
                             read_file(dir_ / "server.log"));
  }
}

void PostgresCluster::start_server() {
  // Only the socket in our folder: nothing listens on the network.
  pg({"pg_ctl", "-D", (dir_ / "data").string(), "-l", (dir_ / "server.log").string(), "-w", "-o",
      "-k " + dir_.string() + " -c listen_addresses= -p 5432", "start"},
     "pg_ctl start");
}

void PostgresCluster::stop_server() {
  pg({"pg_ctl", "-D", (dir_ / "data").string(), "-m", "fast", "-w", "stop"}, "pg_ctl stop");
}

std::string PostgresCluster::uri(const std::string& database) const {
  return "postgresql:///" + database + "?host=" + dir_.string() + "&port=5432&user=postgres";
}

void PostgresCluster::admin_sql(const std::string& sql) const {
  const std::unique_ptr<PGconn, ConnectionFinish> conn(PQconnectdb(uri("postgres").c_str()));
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    throw std::runtime_error(std::string("cannot connect to the test cluster: ") +
                             PQerrorMessage(conn.get()));
  }
  const std::unique_ptr<PGresult, ResultClear> result(PQexec(conn.get(), sql.c_str()));
  if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
    throw std::runtime_error(sql + ": " + PQerrorMessage(conn.get()));
  }
}

std::string PostgresCluster::new_database() {
  const std::string name = "notes_" + std::to_string(++databases_);
  admin_sql("CREATE DATABASE " + name);
  return uri(name);
}

}  // namespace notesvc::testing
