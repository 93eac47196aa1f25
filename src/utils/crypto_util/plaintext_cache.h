#pragma once

#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace crypto_util {

// Decrypted key fields by their ciphertext, the least recently used dropped beyond a fixed
// count. Every task of a migration carries the same encrypted keys, so a hit spares a
// private-key operation per field and task. Held in memory only; a dropped plaintext is
// wiped. Safe for concurrent use.
class PlaintextCache {
 public:
  explicit PlaintextCache(size_t capacity);
  ~PlaintextCache();
  PlaintextCache(const PlaintextCache&) = delete;
  PlaintextCache& operator=(const PlaintextCache&) = delete;

  std::optional<std::string> Find(std::string_view ciphertext);
  void Insert(std::string_view ciphertext, const std::string& plaintext);

 private:
  struct Entry {
    std::string ciphertext;
    std::string plaintext;
  };
  using Order = std::list<Entry>;

  static void Wipe(Entry& entry);

  const size_t capacity_;
  std::mutex mu_;
  Order entries_;  // most recently used first
  std::unordered_map<std::string_view, Order::iterator> index_;  // views into entries_
};

}  // namespace crypto_util
