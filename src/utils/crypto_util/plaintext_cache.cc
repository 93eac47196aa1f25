/*
 * Caches plaintext by ciphertext under one mutex. The list keeps the most recently used entry at
 * the front, and the index points into it. At capacity the back entry is evicted, and its
 * plaintext is cleansed, as every entry's is on destruction.
 */
#include "utils/crypto_util/plaintext_cache.h"

#include <openssl/crypto.h>

namespace crypto_util {

PlaintextCache::PlaintextCache(size_t capacity) : capacity_(capacity) {}

PlaintextCache::~PlaintextCache() {
  for (Entry& entry : entries_) Wipe(entry);
}

void PlaintextCache::Wipe(Entry& entry) { OPENSSL_cleanse(entry.plaintext.data(), entry.plaintext.size()); }

std::optional<std::string> PlaintextCache::Find(std::string_view ciphertext) {
  std::lock_guard lock(mu_);
  const auto it = index_.find(ciphertext);
  if (it == index_.end()) return std::nullopt;
  // Splice moves the node to the front without invalidating the iterator the index holds.
  entries_.splice(entries_.begin(), entries_, it->second);
  return it->second->plaintext;
}

void PlaintextCache::Insert(std::string_view ciphertext, const std::string& plaintext) {
  if (capacity_ == 0) return;
  std::lock_guard lock(mu_);
  // A duplicate ciphertext keeps the existing entry and leaves its place unchanged.
  if (index_.contains(ciphertext)) return;
  if (entries_.size() >= capacity_) {
    Entry& oldest = entries_.back();
    index_.erase(oldest.ciphertext);
    Wipe(oldest);
    entries_.pop_back();
  }
  entries_.push_front(Entry{std::string(ciphertext), plaintext});
  index_.emplace(entries_.front().ciphertext, entries_.begin());
}

}  // namespace crypto_util
