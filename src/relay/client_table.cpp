/*
 * Draws random 32-bit identifiers and remembers them until dropped; one mutex guards both the
 * generator and the set.
 */
#include "relay/client_table.h"

namespace quorvi::relay {
namespace {

std::mt19937 seeded_generator() {
  std::random_device device;
  std::seed_seq seed{device(), device(), device(), device()};
  return std::mt19937(seed);
}

}  // namespace

ClientTable::ClientTable() : random_(seeded_generator()) {}

std::uint32_t ClientTable::create() {
  const std::lock_guard lock(mutex_);
  // Drawn under the lock because each call changes the generator's state.
  const auto id = static_cast<std::uint32_t>(random_());
  clients_.insert(id);
  return id;
}

bool ClientTable::contains(std::uint32_t id) const {
  const std::lock_guard lock(mutex_);
  return clients_.contains(id);
}

void ClientTable::drop(std::uint32_t id) {
  const std::lock_guard lock(mutex_);
  // Erasing an identifier that is absent does nothing, so a second drop has no effect.
  clients_.erase(id);
}

}  // namespace quorvi::relay
