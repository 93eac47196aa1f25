/*
 * Runs a first-come, first-served byte budget. Each nonzero charge takes a ticket and waits on one
 * condition variable until its ticket is served and the charge fits, then passes the turn on.
 * Give-backs and total changes bump a generation counter and wake all waiters.
 */
#include "mig_worker/budget/byte_budget.h"

#include <algorithm>
#include <limits>

namespace worker {
namespace {

int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  // Overflow clamps in the direction of b; for example, max plus 1 stays max.
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

int64_t SaturatingSub(int64_t a, int64_t b) {
  int64_t diff = 0;
  if (!__builtin_sub_overflow(a, b, &diff)) return diff;
  return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

}  // namespace

ByteBudget::ByteBudget(int64_t total) : total_(total), available_(total) {}

std::optional<int64_t> ByteBudget::Charge(int64_t size, int64_t cap, const ShortHandler& on_short,
                                          std::stop_token stop) {
  if (size < 0) return 0;
  std::unique_lock lock(mu_);
  // Capped by the current total, so a charge larger than the whole budget can still be served:
  // size 500, cap 300 and total 200 take 200.
  auto wanted = [&] { return std::max<int64_t>(0, std::min({size, cap, total_})); };
  if (wanted() == 0) return 0;
  const uint64_t ticket = next_ticket_++;
  for (;;) {
    const int64_t charge = wanted();
    const bool fits = available_ - charge >= 0;
    if (ticket == serving_ && fits) {
      available_ -= charge;
      advanceServing();
      const bool next_waits = serving_ != next_ticket_;
      lock.unlock();
      if (next_waits) room_.notify_all();  // the next in line may fit as well
      return charge;
    }
    const uint64_t seen = generation_;
    if (on_short && !fits) {
      const int64_t available = available_;
      lock.unlock();
      on_short(charge, available);
      lock.lock();
    }
    if (!room_.wait(lock, stop, [&] { return generation_ != seen; })) {
      // The charges behind this one must not wait for a turn that never comes.
      if (ticket == serving_) {
        advanceServing();
        lock.unlock();
        room_.notify_all();
      } else {
        // A waiter that is not yet served is only marked; advanceServing skips its ticket later.
        given_up_.insert(ticket);
      }
      return std::nullopt;
    }
  }
}

void ByteBudget::advanceServing() {
  ++serving_;
  while (given_up_.erase(serving_) == 1) ++serving_;
  ++generation_;
}

void ByteBudget::GiveBack(int64_t amount) {
  if (amount <= 0) return;
  {
    std::lock_guard lock(mu_);
    available_ = SaturatingAdd(available_, amount);
    ++generation_;
  }
  room_.notify_all();
}

std::optional<int64_t> ByteBudget::SetTotal(int64_t new_total) {
  int64_t old_total = 0;
  {
    std::lock_guard lock(mu_);
    if (new_total == total_) return std::nullopt;
    old_total = total_;
    // For example, a total going from 100 to 60 with 10 available leaves -30.
    available_ = SaturatingAdd(available_, SaturatingSub(new_total, old_total));
    total_ = new_total;
    ++generation_;
  }
  room_.notify_all();
  return old_total;
}

int64_t ByteBudget::total() const {
  std::lock_guard lock(mu_);
  return total_;
}

int64_t ByteBudget::available() const {
  std::lock_guard lock(mu_);
  return available_;
}

uint64_t ByteBudget::waiting() const {
  std::lock_guard lock(mu_);
  // Given-up tickets all lie after serving_, so subtracting them counts only live waiters.
  return next_ticket_ - serving_ - given_up_.size();
}

}  // namespace worker
