// The relay's clients: identifiers handed to the page, each with the options
// it was created with. One map behind one lock, held only for a single
// insert, look-up or removal.
#pragma once

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <unordered_map>

namespace quorvi::relay {

class ClientTable {
 public:
  ClientTable();

  // Stores `options` under a fresh random identifier (an identifier already
  // present is overwritten) and returns it.
  std::uint32_t create(nlohmann::json options);
  // A copy of the client's options, or nothing when it is not in the table.
  std::optional<nlohmann::json> find(std::uint32_t id) const;
  bool contains(std::uint32_t id) const;
  void drop(std::uint32_t id);

 private:
  mutable std::mutex mutex_;
  std::mt19937 random_;
  std::unordered_map<std::uint32_t, nlohmann::json> clients_;
};

}  // namespace quorvi::relay
