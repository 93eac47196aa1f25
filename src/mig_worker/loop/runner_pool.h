#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace worker {

// Runs jobs on at most `capacity` threads, each started when a job finds no idle one and
// then kept for later jobs: a small object's transfer takes far less time than starting,
// faulting in and tearing down a thread of its own.
class RunnerPool {
 public:
  using Job = std::move_only_function<void()>;
  // Starts a thread running `body`; throws std::system_error when none can be started.
  using ThreadStarter = std::function<std::thread(std::function<void()> body)>;
  static std::thread StartThread(std::function<void()> body) { return std::thread(std::move(body)); }

  explicit RunnerPool(size_t capacity, ThreadStarter startThread = &StartThread)
      : capacity_(capacity), startThread_(std::move(startThread)) {}
  // Runs the jobs still queued, then joins every thread.
  ~RunnerPool();
  RunnerPool(const RunnerPool&) = delete;
  RunnerPool& operator=(const RunnerPool&) = delete;

  // Queues the job for the next idle thread. False, with the job dropped unrun, only when
  // no thread runs and none can be started.
  [[nodiscard]] bool Submit(Job job);

 private:
  void runJobs();

  const size_t capacity_;
  const ThreadStarter startThread_;
  std::mutex mu_;
  std::condition_variable queued_;
  std::deque<Job> jobs_;
  size_t idle_ = 0;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace worker
