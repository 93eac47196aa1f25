/*
 * Runs numbered parts on a small thread pool. Each thread claims the next index from a shared
 * atomic counter, so parts start in index order but may finish in any order. The first failure,
 * whether returned or thrown, is kept under a mutex and sets a flag that stops every thread from
 * claiming more.
 */
#include "nuv-sdk/services/yot/part_runner.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "nuv-sdk/util/log/log.h"

namespace nuv::yot {

platform::Result<void> runParts(int64_t count, int64_t maxParallel,
                                const std::function<platform::Result<void>(int64_t index)>& part) {
  // A zero or negative count starts no thread and succeeds.
  if (count <= 0) return {};
  std::atomic<int64_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex mu;  // guards first
  std::optional<platform::Error> first;
  auto fail = [&](platform::Error error) {
    std::lock_guard lock(mu);
    if (!first) first = std::move(error);
    failed.store(true);
  };
  auto work = [&] {
    while (!failed.load()) {
      // fetch_add hands each index to exactly one thread; a thread that draws count or more stops.
      const int64_t index = next.fetch_add(1);
      if (index >= count) return;
      try {
        if (auto done = part(index); !done) fail(std::move(done.error()));
      } catch (const std::exception& fault) {
        log::Fatal("parallelPartUpload recovered in f:", std::string(fault.what()));
        fail(platform::Error("parallelPartUpload panic"));
      } catch (...) {
        log::Fatal("parallelPartUpload recovered in f:", std::string("unknown fault"));
        fail(platform::Error("parallelPartUpload panic"));
      }
    }
  };

  {
    // Never more threads than parts: maxParallel 8 with count 3 gives 3 threads, and maxParallel 0
    // gives 1.
    const int64_t workers = std::clamp<int64_t>(maxParallel, 1, count);
    std::vector<std::jthread> threads;
    threads.reserve(static_cast<size_t>(workers));
    for (int64_t i = 0; i < workers; ++i) {
      try {
        threads.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // run on the threads there are
      }
    }
    // When not one thread could be made, the parts run on the calling thread.
    if (threads.empty()) work();
  }  // joins every part thread
  // The jthreads joined at the end of the scope above, so no thread writes first any more.
  if (first) return platform::Fail(std::move(*first));
  return {};
}

}  // namespace nuv::yot
