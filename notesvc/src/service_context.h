#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "database.h"

namespace notesvc {

// Seconds since the epoch; tests pass their own.
using Clock = std::function<std::int64_t()>;
std::int64_t system_clock_seconds();

struct ServiceSettings {
  std::string app_id = "24680";
  std::int64_t token_lifetime_seconds = 7 * 24 * 3600;
  std::int64_t ticket_lifetime_seconds = 300;
  std::string public_url;  // origin used in QR codes, no trailing slash
  Clock clock = system_clock_seconds;
};

// What every request handler shares: one connection, used under one lock.
struct ServiceContext {
  ServiceContext(Database database, ServiceSettings service_settings)
      : db(std::move(database)), settings(std::move(service_settings)) {}

  std::int64_t now() const { return settings.clock(); }

  Database db;
  std::mutex db_mutex;
  ServiceSettings settings;
};

}  // namespace notesvc
