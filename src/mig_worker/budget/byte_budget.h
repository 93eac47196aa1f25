#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>

namespace worker {

// One budget of bytes that concurrent transfers draw on. A charge that does not fit waits
// until a give-back or a new total makes room; nothing polls. Charges are served in the order
// they arrive, so a large one is never passed for good by smaller ones that keep fitting into
// what comes back.
class ByteBudget {
 public:
  // Told the charge and what is left each time a charge finds too little room; called
  // without the lock held.
  using ShortHandler = std::function<void(int64_t charge, int64_t available)>;

  explicit ByteBudget(int64_t total);
  ByteBudget(const ByteBudget&) = delete;
  ByteBudget& operator=(const ByteBudget&) = delete;

  // Waits until the charges that came before are served and min(size, cap, total) fits, with
  // the total read anew at every test, takes it and returns it. A negative size, or a charge
  // of 0, takes nothing and returns 0 at once. Nothing, with nothing taken, once `stop` is
  // asked before the charge fits; the charges behind it then move up.
  std::optional<int64_t> Charge(int64_t size, int64_t cap, const ShortHandler& on_short, std::stop_token stop = {});
  // A negative amount gives nothing back.
  void GiveBack(int64_t amount);
  // Moves the available amount by the difference of the totals; charges already held stay
  // held, so the available amount may fall below 0. Returns the old total, or nothing when
  // the total was already `new_total`.
  std::optional<int64_t> SetTotal(int64_t new_total);

  int64_t total() const;
  int64_t available() const;
  // Charges waiting for room or for their turn.
  uint64_t waiting() const;

 private:
  // Passes the turn on from the ticket just served or given up, over those given up earlier.
  void advanceServing();

  mutable std::mutex mu_;
  std::condition_variable_any room_;
  int64_t total_;
  int64_t available_;
  // Counts changes of the budget, so a waiter that logged outside the lock cannot miss one.
  uint64_t generation_ = 0;
  uint64_t next_ticket_ = 0;  // handed to each charge of more than nothing, in turn
  uint64_t serving_ = 0;      // the ticket whose turn it is
  std::set<uint64_t> given_up_;  // tickets after serving_ whose charges stopped waiting
};

}  // namespace worker
