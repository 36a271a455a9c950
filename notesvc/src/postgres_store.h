#pragma once

#include <memory>
#include <string>

#include "storage.h"

namespace notesvc {

// One PostgreSQL connection from a libpq URI, its schema up to date. A lost
// connection is re-established on the next statement.
std::unique_ptr<Store> connect_postgres_store(const std::string& uri);

}  // namespace notesvc
