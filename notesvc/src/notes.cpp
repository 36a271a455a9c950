#include "notes.h"

#include <array>
#include <ctime>
#include <limits>

#include "secrets.h"

namespace notesvc {

namespace {

// Inside a write transaction.
std::int64_t insert_note(Database& db, std::int64_t user_id, std::string_view content,
                         std::int64_t now) {
  auto stmt = db.prepare(
      "INSERT INTO notes (user_id, content, created_at) VALUES (?1, ?2, ?3) RETURNING id");
  stmt.bind(1, user_id).bind(2, content).bind(3, now);
  if (!stmt.step()) throw DatabaseError("the new note has no id");
  const std::int64_t id = stmt.column_int(0);
  stmt.run();
  return id;
}

}  // namespace

Note create_note(Database& db, std::int64_t user_id, std::string_view content, std::int64_t now) {
  // Under the user's lock, so that with several connections and instances on
  // one database the user's note ids commit in id order and paging never
  // skips one; other users write meanwhile.
  Transaction tx(db, UserScope{user_id});
  const std::int64_t id = insert_note(db, user_id, content, now);
  tx.commit();
  return Note{id, std::string(content), now};
}

bool is_valid_idempotency_key(std::string_view key) {
  if (key.empty() || key.size() > kMaxIdempotencyKeyBytes) return false;
  for (const char c : key) {
    if (c < '!' || c > '~') return false;
  }
  return true;
}

KeyedCreate create_note_once(Database& db, std::int64_t user_id, std::string_view key,
                             std::string_view content, std::int64_t now) {
  // Only a hash of the content is kept with the key: enough to tell the same
  // content from other content, and no second copy of the note.
  const std::string content_hash = secret_hash(content);
  Transaction tx(db, UserScope{user_id});
  // This user's keys older than a day are forgotten here, without a timer.
  // Only this user's: the rows of others may be written by transactions
  // under their own users' locks, and deleting across users could wait on
  // them (or deadlock with them).
  db.prepare("DELETE FROM idempotency_keys WHERE user_id = ?1 AND created_at <= ?2")
      .bind(1, user_id)
      .bind(2, now - kIdempotencyKeySeconds)
      .run();
  auto seen = db.prepare(
      "SELECT content_hash, note_id, note_created_at FROM idempotency_keys "
      "WHERE user_id = ?1 AND idempotency_key = ?2");
  seen.bind(1, user_id).bind(2, key);
  if (seen.step()) {
    KeyedCreate earlier{KeyedCreate::Outcome::kKeyReused, {}};
    if (seen.column_text(0) == content_hash) {
      // The same note as the first time, even if it was deleted since: the
      // retry must not bring it back.
      earlier = {KeyedCreate::Outcome::kReplayed,
                 Note{seen.column_int(1), std::string(content), seen.column_int(2)}};
    }
    tx.commit();  // keeps the pruning
    return earlier;
  }
  const std::int64_t id = insert_note(db, user_id, content, now);
  db.prepare(
        "INSERT INTO idempotency_keys "
        "(user_id, idempotency_key, content_hash, note_id, note_created_at, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?5)")
      .bind(1, user_id)
      .bind(2, key)
      .bind(3, content_hash)
      .bind(4, id)
      .bind(5, now)
      .run();
  tx.commit();
  return {KeyedCreate::Outcome::kCreated, Note{id, std::string(content), now}};
}

void for_each_note(Database& db, std::int64_t user_id, std::int64_t before_id, std::int64_t limit,
                   const std::function<bool(Note&&)>& take) {
  const std::int64_t upper = before_id == 0 ? std::numeric_limits<std::int64_t>::max() : before_id;
  auto stmt = db.prepare(
      "SELECT id, content, created_at FROM notes WHERE user_id = ?1 AND id < ?2 "
      "ORDER BY id DESC LIMIT ?3");
  stmt.bind(1, user_id).bind(2, upper).bind(3, limit);
  while (stmt.step()) {
    if (!take(Note{stmt.column_int(0), stmt.column_text(1), stmt.column_int(2)})) return;
  }
}

std::vector<Note> list_notes(Database& db, std::int64_t user_id, std::int64_t before_id,
                             std::int64_t limit) {
  std::vector<Note> notes;
  for_each_note(db, user_id, before_id, limit, [&notes](Note&& note) {
    notes.push_back(std::move(note));
    return true;
  });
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
