/*
 * Log ids come from one random generator per process, seeded once and drawn under a lock so that
 * concurrent transfers can share it.
 */
#include "mig_worker/loop/logid.h"

#include <unistd.h>

#include <mutex>
#include <random>

namespace worker {

uint32_t getNewLogid() {
  static std::mutex mu;
  static std::mt19937* const generator = new std::mt19937(std::random_device{}());
  uint32_t random_bits = 0;
  {
    std::lock_guard lock(mu);
    random_bits = static_cast<uint32_t>((*generator)());
  }
  // Computed once per process; the pid bits are OR-ed over the random bits, not in their place.
  static const uint32_t pid_bits = (static_cast<uint32_t>(::getpid()) & 0xfffu) << 20;
  return pid_bits | random_bits;
}

}  // namespace worker
