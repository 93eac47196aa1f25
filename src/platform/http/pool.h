#pragma once

#include <curl/curl.h>

#include <array>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/error.h"
#include "platform/http/curl_handle.h"
#include "platform/http/slot.h"
#include "platform/http/transport.h"

namespace platform::http {

// The idle slots of one transport and the settings they were made with. Slots in use belong
// to their exchange; the pool sees them again only when they come back.
class Pool {
 public:
  // `clock` outlives the pool.
  Pool(TransportOptions options, const platform::Clock& clock);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  const TransportOptions& Options() const { return options_; }
  const platform::Clock& clock() const { return clock_; }

  // The most recently used idle slot for key, or a new one, or why libcurl could not make one.
  Result<std::unique_ptr<Slot>> Checkout(const std::string& key);
  // Keeps the slot idle when its connection can serve again, within the idle limits.
  void Return(std::unique_ptr<Slot> slot);
  void CloseIdle();
  int IdleCount() const;
  size_t IdleBodyBufferBytes() const;

  void SetDialStep(DialStep step);
  DialStep GetDialStep() const;

 private:
  using SlotList = std::list<std::unique_ptr<Slot>>;
  void EvictExpiredLocked(Slot::Clock::time_point now, std::vector<std::unique_ptr<Slot>>& evicted);
  void EvictLocked(SlotList::iterator it, std::vector<std::unique_ptr<Slot>>& evicted);
  Result<void> ShareTlsSessions();
  static void LockShare(CURL*, curl_lock_data data, curl_lock_access, void* self);
  static void UnlockShare(CURL*, curl_lock_data data, void* self);

  const TransportOptions options_;
  const platform::Clock& clock_;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks_;  // before share_: its cleanup locks
  ShareHandle share_;
  std::optional<Error> share_error_;  // fails every new slot

  mutable std::mutex mu_;
  SlotList idle_;  // oldest first
  std::unordered_map<std::string, int> idle_per_key_;
  DialStep dial_;
};

}  // namespace platform::http
