#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::rpc {

// A fixed set of threads that run submitted calls in the order they arrive. Submitting
// never blocks and never starts a thread; whoever submits bounds how much waits.
class Executor {
 public:
  using Task = std::move_only_function<void()>;

  // Starts `threads` threads (at least one); throws std::system_error when it cannot.
  explicit Executor(size_t threads);
  ~Executor();  // Stop()
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  void Submit(Task task);
  // Drops the tasks still waiting and returns once the running ones have returned.
  void Stop();

  // One thread per processor the process may run on.
  static size_t ThreadsForThisMachine();

 private:
  void Run();

  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<Task> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace platform::rpc
