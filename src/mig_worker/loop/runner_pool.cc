#include "mig_worker/loop/runner_pool.h"

#include <system_error>
#include <utility>

namespace worker {

RunnerPool::~RunnerPool() {
  {
    std::lock_guard lock(mu_);
    closing_ = true;
  }
  queued_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

bool RunnerPool::Submit(Job job) {
  std::unique_lock lock(mu_);
  jobs_.push_back(std::move(job));
  if (idle_ >= jobs_.size() || threads_.size() >= capacity_) {
    lock.unlock();
    queued_.notify_one();
    return true;
  }
  try {
    threads_.push_back(startThread_([this] { runJobs(); }));
  } catch (const std::system_error&) {
    if (!threads_.empty()) return true;  // a running thread takes the job in turn
    jobs_.pop_back();
    return false;
  }
  return true;
}

void RunnerPool::runJobs() {
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_;
    queued_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
    --idle_;
    if (jobs_.empty()) return;  // closing, nothing left to run
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // what the job holds goes before the thread waits for the next one
    lock.lock();
  }
}

}  // namespace worker
