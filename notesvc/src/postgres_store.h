#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "database.h"
#include "storage.h"

namespace notesvc {

// Sign-in writes (tickets, tokens, sign-in counts) and schema migrations of
// every instance take this one advisory lock, as SQLite's BEGIN IMMEDIATE
// takes the file's: what one instance does between its checks and its writes
// no other can interleave. Notes take their user's lock instead.
inline constexpr std::int64_t kSignInLockKey = 7237953375137461041;

// One PostgreSQL connection from a libpq URI, its schema brought up to date
// unless told it is. A lost connection is re-established on the next
// statement outside a transaction, with the same session settings. TCP
// keepalives are on unless the URI says otherwise, so a server or network
// that vanished mid-statement fails the statement instead of hanging it.
std::unique_ptr<Store> connect_postgres_store(const std::string& uri,
                                              SchemaCheck schema = SchemaCheck::kMigrate,
                                              const DatabaseTimeouts& timeouts = {});

}  // namespace notesvc
