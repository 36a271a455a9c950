#pragma once

#include <memory>
#include <string>

#include "storage.h"

namespace notesvc {

// One PostgreSQL connection from a libpq URI, its schema brought up to date
// unless told it is. A lost connection is re-established on the next
// statement outside a transaction.
std::unique_ptr<Store> connect_postgres_store(const std::string& uri,
                                              SchemaCheck schema = SchemaCheck::kMigrate);

}  // namespace notesvc
