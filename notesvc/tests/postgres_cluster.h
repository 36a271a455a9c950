#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace notesvc::testing {

// A throwaway PostgreSQL server of this test process: initdb in a temp
// folder, listening on a unix socket in that folder only, run as the
// unprivileged `postgres` user when the tests run as root (the server refuses
// root). Started on first use, stopped and removed when the process ends.
class PostgresCluster {
 public:
  static PostgresCluster& instance();

  // A new empty database; its connection URI.
  std::string new_database();
  // Stops the server (fast shutdown: clients are disconnected) and starts it.
  void stop_server();
  void start_server();

  PostgresCluster(const PostgresCluster&) = delete;
  PostgresCluster& operator=(const PostgresCluster&) = delete;

 private:
  PostgresCluster();
  ~PostgresCluster();
  void pg(const std::vector<std::string>& args, const char* what) const;
  void admin_sql(const std::string& sql) const;
  std::string uri(const std::string& database) const;

  std::filesystem::path dir_;
  int databases_ = 0;
};

}  // namespace notesvc::testing
