#include "storage.h"

#include <string>

#include "database.h"

namespace notesvc {

void migrate(Store& store, std::span<const char* const> migrations, void (*start)(Store&)) {
  const int latest = static_cast<int>(migrations.size());
  store.begin_exclusive();
  try {
    if (start != nullptr) start(store);
    const int version = store.schema_version();
    if (version > latest) {
      throw DatabaseError("the database has schema version " + std::to_string(version) +
                          ", newer than this notesvc understands (" + std::to_string(latest) + ")");
    }
    for (int v = version; v < latest; ++v) {
      store.exec(migrations[static_cast<std::size_t>(v)]);
      store.set_schema_version(v + 1);
    }
    store.commit();
  } catch (...) {
    try {
      store.rollback();
    } catch (const DatabaseError&) {
      // The store may have rolled back on its own, or lost its connection
      // and the transaction with it.
    }
    throw;
  }
}

}  // namespace notesvc
