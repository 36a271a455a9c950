#include "notes.h"

#include <array>
#include <ctime>
#include <limits>

namespace notesvc {

Note create_note(Database& db, std::int64_t user_id, std::string_view content, std::int64_t now) {
  // Under the writers' lock, so that with several instances on one database
  // a note's id is also committed in id order and paging never skips one.
  Transaction tx(db);
  auto stmt = db.prepare(
      "INSERT INTO notes (user_id, content, created_at) VALUES (?1, ?2, ?3) RETURNING id");
  stmt.bind(1, user_id).bind(2, content).bind(3, now);
  if (!stmt.step()) throw DatabaseError("the new note has no id");
  const std::int64_t id = stmt.column_int(0);
  stmt.run();
  tx.commit();
  return Note{id, std::string(content), now};
}

std::vector<Note> list_notes(Database& db, std::int64_t user_id, std::int64_t before_id,
                             std::int64_t limit) {
  const std::int64_t upper = before_id == 0 ? std::numeric_limits<std::int64_t>::max() : before_id;
  auto stmt = db.prepare(
      "SELECT id, content, created_at FROM notes WHERE user_id = ?1 AND id < ?2 "
      "ORDER BY id DESC LIMIT ?3");
  stmt.bind(1, user_id).bind(2, upper).bind(3, limit);
  std::vector<Note> notes;
  while (stmt.step()) {
    notes.push_back(Note{stmt.column_int(0), stmt.column_text(1), stmt.column_int(2)});
  }
  return notes;
}

bool delete_note(Database& db, std::int64_t user_id, std::int64_t note_id) {
  db.prepare("DELETE FROM notes WHERE id = ?1 AND user_id = ?2")
      .bind(1, note_id)
      .bind(2, user_id)
      .run();
  return db.changes() == 1;
}

std::string format_local_time(std::int64_t seconds_since_epoch) {
  const auto seconds = static_cast<std::time_t>(seconds_since_epoch);
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return {};
  std::array<char, 32> text{};
  const std::size_t size = std::strftime(text.data(), text.size(), "%Y-%m-%d %H:%M:%S", &local);
  return {text.data(), size};
}

}  // namespace notesvc
