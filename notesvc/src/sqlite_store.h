#pragma once

#include <filesystem>
#include <memory>

#include "storage.h"

namespace notesvc {

// One SQLite connection with synchronous commits. kMigrate (a process's first
// connection) also creates the file and its folders private to the user,
// switches it to WAL and brings the schema up to date; kAlreadyCurrent
// (further connections of a pool) opens the existing file and nothing more.
std::unique_ptr<Store> open_sqlite_store(const std::filesystem::path& path,
                                         SchemaCheck schema = SchemaCheck::kMigrate);

}  // namespace notesvc
