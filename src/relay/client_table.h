// The relay's clients: identifiers handed to the page. One set behind one
// lock, held only for a single insert, look-up or removal.
#pragma once

#include <cstdint>
#include <mutex>
#include <random>
#include <unordered_set>

namespace quorvi::relay {

class ClientTable {
 public:
  ClientTable();

  // Adds a fresh random identifier (one already present stays present) and
  // returns it.
  std::uint32_t create();
  bool contains(std::uint32_t id) const;
  void drop(std::uint32_t id);

 private:
  mutable std::mutex mutex_;
  std::mt19937 random_;
  std::unordered_set<std::uint32_t> clients_;
};

}  // namespace quorvi::relay
