#pragma once

#include <filesystem>
#include <memory>

#include "storage.h"

namespace notesvc {

// One SQLite connection in WAL mode with synchronous commits, its schema up
// to date.
std::unique_ptr<Store> open_sqlite_store(const std::filesystem::path& path);

}  // namespace notesvc
