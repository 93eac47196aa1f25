/*
 * Keeps a transport's idle slots in an oldest-first list, with a count of idle slots per key.
 * Checkout takes the newest idle slot for a key or opens a new one. Return files a reusable slot
 * at the back and evicts by the per-key, total and age limits. Evicted slots are gathered under
 * mu_ and destroyed only after it is released. New slots get a TLS-session share, or fail with the
 * error kept when libcurl or the share could not start.
 */
#include "platform/http/pool.h"

#include <utility>

namespace platform::http {

namespace {
Result<void> StartLibcurl() {
  // The function-local static runs curl_global_init once per process, and every later call reports
  // that same outcome.
  static const CURLcode started = curl_global_init(CURL_GLOBAL_ALL);
  if (started != CURLE_OK) return Fail(std::string("libcurl cannot start: ") + curl_easy_strerror(started));
  return {};
}
}  // namespace

Pool::Pool(TransportOptions options, const platform::Clock& clock)
    : options_(options), clock_(clock), dial_(&ResolveWithSystem) {
  // A failure is stored rather than thrown, so the pool still exists and only the opening of new
  // slots fails.
  if (auto started = StartLibcurl(); !started) {
    share_error_ = started.error();
  } else if (auto shared = ShareTlsSessions(); !shared) {
    share_error_ = shared.error();
  }
}

Pool::~Pool() { CloseIdle(); }

// Only TLS sessions are shared: each slot keeps its own connection and its own pinned
// addresses, so one slot's vetted addresses never leak into another's connects. A share that
// libcurl would use without the locks is not used at all.
Result<void> Pool::ShareTlsSessions() {
  share_.reset(curl_share_init());
  if (!share_) return Fail("libcurl cannot make a share handle");
  CURLSH* share = share_.get();
  // All four setopt calls run while the list is built, before any code is checked; the first
  // non-OK code, in this order, is reported.
  for (const auto& [rc, option] : {
           std::pair{curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION), "CURLSHOPT_SHARE"},
           std::pair{curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Pool::LockShare), "CURLSHOPT_LOCKFUNC"},
           std::pair{curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Pool::UnlockShare), "CURLSHOPT_UNLOCKFUNC"},
           std::pair{curl_share_setopt(share, CURLSHOPT_USERDATA, this), "CURLSHOPT_USERDATA"},
       }) {
    if (rc != CURLSHE_OK) return Fail(std::string("libcurl refused ") + option + ": " + curl_share_strerror(rc));
  }
  return {};
}

void Pool::LockShare(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  // share_locks_ holds one mutex per curl_lock_data value, so libcurl's locks on different kinds
  // of data do not block each other.
  static_cast<Pool*>(self)->share_locks_[data].lock();
}

void Pool::UnlockShare(CURL*, curl_lock_data data, void* self) {
  static_cast<Pool*>(self)->share_locks_[data].unlock();
}

void Pool::EvictLocked(SlotList::iterator it, std::vector<std::unique_ptr<Slot>>& evicted) {
  // The count is erased when it reaches zero, so idle_per_key_ holds only keys that still have
  // idle slots.
  if (--idle_per_key_[(*it)->Key()] == 0) idle_per_key_.erase((*it)->Key());
  evicted.push_back(std::move(*it));
  idle_.erase(it);
}

void Pool::EvictExpiredLocked(Slot::Clock::time_point now, std::vector<std::unique_ptr<Slot>>& evicted) {
  if (options_.idle_conn_timeout.count() <= 0) return;
  // idle_ is ordered by idle_since, so expiry stops at the first slot that is still young enough.
  while (!idle_.empty() && now - idle_.front()->idle_since >= options_.idle_conn_timeout) {
    EvictLocked(idle_.begin(), evicted);
  }
}

Result<std::unique_ptr<Slot>> Pool::Checkout(const std::string& key) {
  std::vector<std::unique_ptr<Slot>> evicted;  // closed after the lock is released
  std::unique_ptr<Slot> found;
  {
    std::lock_guard lock(mu_);
    EvictExpiredLocked(clock_.MonotonicNow(), evicted);
    // Searching from the back finds the most recently returned slot for the key.
    for (auto it = idle_.end(); it != idle_.begin();) {
      --it;
      if ((*it)->Key() == key) {
        if (--idle_per_key_[key] == 0) idle_per_key_.erase(key);
        found = std::move(*it);
        idle_.erase(it);
        break;
      }
    }
  }
  if (found) return found;
  if (share_error_) return Fail(*share_error_);
  return Slot::Open(key, share_.get(), clock_);
}

void Pool::Return(std::unique_ptr<Slot> slot) {
  if (!slot->Reusable() || !options_.keep_alive) return;  // destroying the slot closes its connection
  slot->ReleaseExchangeBuffers();
  std::vector<std::unique_ptr<Slot>> evicted;
  {
    std::lock_guard lock(mu_);
    const auto now = clock_.MonotonicNow();
    slot->idle_since = now;
    const std::string key = slot->Key();
    idle_.push_back(std::move(slot));
    // A per-host limit of zero or less falls back to 2 idle slots per key.
    const int per_host = options_.max_idle_conns_per_host > 0 ? options_.max_idle_conns_per_host : 2;
    if (++idle_per_key_[key] > per_host) {
      // With a limit of 2, returning a third slot for the key evicts the oldest of the three,
      // which is the first one found from the front.
      for (auto it = idle_.begin(); it != idle_.end(); ++it) {
        if ((*it)->Key() == key) {
          EvictLocked(it, evicted);
          break;
        }
      }
    }
    while (options_.max_idle_conns > 0 && static_cast<int>(idle_.size()) > options_.max_idle_conns) {
      EvictLocked(idle_.begin(), evicted);
    }
    // Returning a slot also prunes slots that have aged past idle_conn_timeout, using the same
    // now.
    EvictExpiredLocked(now, evicted);
  }
}

void Pool::CloseIdle() {
  SlotList closing;
  {
    std::lock_guard lock(mu_);
    // Swapping the list out lets the slots close after mu_ is released, when closing goes out of
    // scope.
    closing.swap(idle_);
    idle_per_key_.clear();
  }
}

int Pool::IdleCount() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(idle_.size());
}

size_t Pool::IdleBodyBufferBytes() const {
  std::lock_guard lock(mu_);
  size_t bytes = 0;
  for (const auto& slot : idle_) bytes += slot->BodyBufferCapacity();
  return bytes;
}

void Pool::SetDialStep(DialStep step) {
  std::lock_guard lock(mu_);
  dial_ = std::move(step);
}

DialStep Pool::GetDialStep() const {
  std::lock_guard lock(mu_);
  return dial_;
}

}  // namespace platform::http
