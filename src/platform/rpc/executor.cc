/*
 * Runs submitted tasks on a fixed pool of threads. Each thread takes the oldest waiting task from
 * one shared queue under mu_ and runs it with the lock released. Stop sets stopping_, empties the
 * queue, wakes every thread and joins them, so tasks still queued at that point never run.
 */
#include "platform/rpc/executor.h"

#include <sched.h>

#include <algorithm>
#include <utility>

namespace platform::rpc {

Executor::Executor(size_t threads) {
  try {
    // If a thread fails to start, the threads already started are stopped and joined before
    // rethrowing, since destroying a joinable std::thread terminates the process.
    for (size_t i = 0; i < std::max<size_t>(threads, 1); ++i) threads_.emplace_back([this] { Run(); });
  } catch (...) {
    Stop();
    throw;
  }
}

Executor::~Executor() { Stop(); }

void Executor::Submit(Task task) {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    tasks_.push_back(std::move(task));
  }
  ready_.notify_one();
}

void Executor::Stop() {
  std::deque<Task> dropped;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    dropped.swap(tasks_);
  }
  ready_.notify_all();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  // Destroyed here, outside the lock: a task may own what its destructor must release.
  dropped.clear();
}

void Executor::Run() {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mu_);
      ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      // Checked before the queue, so once stopping a thread returns without taking another task.
      if (stopping_) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

size_t Executor::ThreadsForThisMachine() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) return std::max(CPU_COUNT(&allowed), 1);
  return std::max(std::thread::hardware_concurrency(), 1u);
}

}  // namespace platform::rpc
