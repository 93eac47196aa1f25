#pragma once

#include <any>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "platform/error.h"

namespace worker {

// Storage-service clients shared by all transfers, keyed by their builder's inputs. Entries
// are never removed; an entry holding a client of another kind is rebuilt and overwritten.
// No lock is held while a client is built, so two threads missing the same key may both
// build one; the later store wins.
class ClientCache {
 public:
  template <class T>
  std::shared_ptr<T> Load(const std::string& key) const {
    std::shared_lock lock(mu_);
    auto it = clients_.find(key);
    if (it == clients_.end()) return nullptr;
    const auto* client = std::any_cast<std::shared_ptr<T>>(&it->second);
    return client != nullptr ? *client : nullptr;
  }

  template <class T>
  void Store(const std::string& key, std::shared_ptr<T> client) {
    std::unique_lock lock(mu_);
    clients_[key] = std::move(client);
  }

  template <class T>
  platform::Result<std::shared_ptr<T>> GetOrBuild(const std::string& key,
                                                  const std::function<platform::Result<std::shared_ptr<T>>()>& build) {
    if (auto cached = Load<T>(key)) return cached;
    auto built = build();
    if (built) Store<T>(key, *built);
    return built;
  }

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, std::any> clients_;
};

// The clients of the source and destination stores, shared by every transfer of the process.
ClientCache& ClientMaps();

}  // namespace worker
