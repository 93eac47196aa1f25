#include "tests/fakes/yot/body_buffers.h"

#include <sys/mman.h>

#include <cstdint>
#include <vector>

namespace fakes {
namespace {

// Asks for the fresh memory of a kept-size buffer to be faulted in 2 MiB at a time instead
// of 4 KiB: a gigabyte body otherwise costs a quarter of a million page faults.
void AdviseHugePages(const std::string& buffer) {
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  const auto start = reinterpret_cast<uintptr_t>(buffer.data());
  const uintptr_t begin = (start + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (start + buffer.capacity()) & ~(kHugePage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

BodyBuffers::BodyBuffers(size_t max_idle_bytes) : idle_(std::make_shared<Idle>(max_idle_bytes)) {}

std::string BodyBuffers::Take(size_t size) {
  std::string buffer;
  if (size < kSmallestKept) {
    buffer.reserve(size);
    return buffer;
  }
  {
    std::lock_guard lock(idle_->mu);
    // The smallest that fits, unless it would waste more than it holds.
    const auto fit = idle_->by_capacity.lower_bound(size);
    if (fit != idle_->by_capacity.end() && fit->first <= 2 * size) {
      idle_->bytes -= fit->first;
      buffer = std::move(fit->second);
      idle_->by_age.remove(fit);
      idle_->by_capacity.erase(fit);
      buffer.clear();
      return buffer;
    }
  }
  buffer.reserve(size);
  AdviseHugePages(buffer);
  return buffer;
}

std::shared_ptr<const std::string> BodyBuffers::Share(std::string bytes) {
  auto* held = new std::string(std::move(bytes));
  return std::shared_ptr<const std::string>(held, [idle = idle_](const std::string* done) {
    std::unique_ptr<std::string> owned(const_cast<std::string*>(done));
    idle->Give(std::move(*owned));
  });
}

void BodyBuffers::Idle::Give(std::string buffer) {
  const size_t capacity = buffer.capacity();
  if (capacity < kSmallestKept || capacity > max_bytes) return;
  std::vector<std::string> evicted;  // unmapped once the lock is released
  std::lock_guard lock(mu);
  while (bytes + capacity > max_bytes) {
    bytes -= by_age.front()->first;
    evicted.push_back(std::move(by_age.front()->second));
    by_capacity.erase(by_age.front());
    by_age.pop_front();
  }
  bytes += capacity;
  by_age.push_back(by_capacity.emplace(capacity, std::move(buffer)));
}

}  // namespace fakes
