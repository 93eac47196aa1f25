/*
 * Keeps the worker main logger's messages in memory for tests. A single MemoryWriter is attached
 * to the logger at FINEST on first use; every WorkerLogCapture reads that shared writer, and
 * constructing one clears it, so captures made at the same time see the same messages.
 */
#include "tests/mig_worker/worker_log_capture.h"

#include <memory>
#include <mutex>

#include "logging/workerlog/log.h"

namespace worker::testing {

namespace {

class MemoryWriter final : public logengine::LogWriter {
 public:
  void Close() override {}
  void LogWrite(logengine::RecordRef record) override {
    std::lock_guard lock(mu_);
    messages_.push_back(record->Message);
  }
  // Returns a copy under the lock, so a caller can scan it while other threads keep logging.
  std::vector<std::string> Take() const {
    std::lock_guard lock(mu_);
    return messages_;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    messages_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> messages_;
};

MemoryWriter& Writer() {
  // The function-local static attaches the filter once per process, however many captures are
  // made.
  static const auto writer = [] {
    auto w = std::make_shared<MemoryWriter>();
    workerlog::log::Logger.AddFilter("test-capture", logengine::FINEST, w);
    return w;
  }();
  return *writer;
}

}  // namespace

WorkerLogCapture::WorkerLogCapture() { Writer().Clear(); }

std::vector<std::string> WorkerLogCapture::Messages() const { return Writer().Take(); }

bool WorkerLogCapture::Contains(const std::string& text) const {
  // Matches substrings anywhere in a message, not whole messages.
  for (const auto& m : Messages()) {
    if (m.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace worker::testing
