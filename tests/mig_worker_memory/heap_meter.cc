// Counts every operator new and delete of the test process.
#include "tests/mig_worker_memory/heap_meter.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace worker::testing {
namespace {

// Bytes now held, counted as malloc_usable_size of each block rather than the size asked for, so
// it can exceed the sum of requested sizes.
std::atomic<int64_t> inUse{0};
// Highest value inUse has reached; only AllocateOrNull raises it and only ResetHeapPeak lowers it.
std::atomic<int64_t> peak{0};

void* AllocateOrNull(size_t size) noexcept {
  // A zero-size request asks malloc for one byte, so a null result here always means the
  // allocation failed.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) return nullptr;
  // fetch_add returns the total before the add, so the block's size is added again to get the
  // total including this block.
  const int64_t now = inUse.fetch_add(static_cast<int64_t>(malloc_usable_size(p))) +
                      static_cast<int64_t>(malloc_usable_size(p));
  // Raises peak to now unless another thread has already stored a larger value; a failed
  // compare_exchange_weak reloads seen and the loop tests again.
  for (int64_t seen = peak.load(); now > seen && !peak.compare_exchange_weak(seen, now);) {
  }
  return p;
}

void* Allocate(size_t size) {
  void* p = AllocateOrNull(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void Release(void* p) {
  if (p == nullptr) return;
  // Subtracts the same usable size that AllocateOrNull added for this block, so each matched new
  // and delete leave inUse unchanged.
  inUse.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
  std::free(p);
}

}  // namespace

int64_t HeapInUse() { return inUse.load(); }
int64_t HeapPeak() { return peak.load(); }
// The peak restarts from the bytes live now rather than zero, so a later HeapPeak minus HeapInUse
// taken here gives the growth since.
void ResetHeapPeak() { peak.store(inUse.load()); }

}  // namespace worker::testing

void* operator new(size_t size) { return worker::testing::Allocate(size); }
void* operator new[](size_t size) { return worker::testing::Allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return worker::testing::AllocateOrNull(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return worker::testing::AllocateOrNull(size); }
void operator delete(void* p) noexcept { worker::testing::Release(p); }
void operator delete[](void* p) noexcept { worker::testing::Release(p); }
// The sized forms ignore the size passed in and go through Release, so they subtract the usable
// size like the unsized ones.
void operator delete(void* p, size_t) noexcept { worker::testing::Release(p); }
void operator delete[](void* p, size_t) noexcept { worker::testing::Release(p); }
