#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "database.h"

namespace notesvc {

struct Note {
  std::int64_t id = 0;
  std::string content;  // byte for byte as the user sent it
  std::int64_t created_at = 0;
};

constexpr std::size_t kMaxNoteBytes = 10000;
// The client asks only for the first page, so it is generous.
constexpr std::int64_t kNotePageSize = 1000;
// A page is also cut where its notes, as JSON, would pass this many bytes.
constexpr std::size_t kMaxNotePageBytes = 1024 * 1024;

Note create_note(Database& db, std::int64_t user_id, std::string_view content, std::int64_t now);

// An Idempotency-Key is remembered this long after the note it created.
constexpr std::int64_t kIdempotencyKeySeconds = 24 * 60 * 60;
constexpr std::size_t kMaxIdempotencyKeyBytes = 255;

// 1 to 255 visible ASCII characters (a UUID fits; nothing that could not be
// a header value does).
bool is_valid_idempotency_key(std::string_view key);

// What a create with an Idempotency-Key came to.
struct KeyedCreate {
  enum class Outcome {
    kCreated,   // a new note
    kReplayed,  // the key was used with this content before: that note, nothing created
    kKeyReused  // the key was used with other content: nothing created
  };
  Outcome outcome = Outcome::kCreated;
  Note note;  // the new or the earlier note; empty for kKeyReused
};

// create_note once per (user, key) within kIdempotencyKeySeconds: the key is
// looked up and recorded in the note's own transaction, which excludes every
// other writer of this user's notes (other instances included), so a retry
// racing the first attempt still finds one note.
KeyedCreate create_note_once(Database& db, std::int64_t user_id, std::string_view key,
                             std::string_view content, std::int64_t now);

// The user's notes, newest first. before_id 0 starts at the newest note;
// any other value lists only notes older than (with ids below) before_id.
std::vector<Note> list_notes(Database& db, std::int64_t user_id, std::int64_t before_id,
                             std::int64_t limit = kNotePageSize);
// The same notes one at a time, newest first, until `take` answers false (the
// rest are not read).
void for_each_note(Database& db, std::int64_t user_id, std::int64_t before_id, std::int64_t limit,
                   const std::function<bool(Note&&)>& take);

// False when the user has no note with this id (another user's note included).
bool delete_note(Database& db, std::int64_t user_id, std::int64_t note_id);

// "2026-12-16 09:30:05" in the service's local time zone.
std::string format_local_time(std::int64_t seconds_since_epoch);

}  // namespace notesvc
