#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "database_pool.h"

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

// What every request handler shares: the settings and a pool of database
// connections, each request borrowing one while it needs it.
struct ServiceContext {
  ServiceContext(Database first, DatabasePool::Opener open_more, std::size_t connections,
                 ServiceSettings service_settings)
      : db(std::move(first), std::move(open_more), connections),
        settings(std::move(service_settings)) {}

  std::int64_t now() const { return settings.clock(); }

  DatabasePool db;
  ServiceSettings settings;
};

}  // namespace notesvc
