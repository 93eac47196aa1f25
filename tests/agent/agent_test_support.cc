/*
 * Keeps every line of the agent-role logger in memory for tests to inspect. One CaptureWriter is
 * registered with agentlog::log::Logger, and a global gtest environment registers it before the
 * first test. LoggedLines, ClearLoggedLines and Logged read or reset its lines under its mutex.
 */
#include "tests/agent/agent_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "logging/agentlog/log.h"

namespace agenttest {
namespace {

class CaptureWriter final : public logengine::LogWriter {
 public:
  void Close() override {}
  void LogWrite(logengine::RecordRef record) override {
    std::lock_guard lock(mu_);
    lines_.push_back({record->Level, record->Message});
  }
  std::vector<LoggedLine> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    lines_.clear();
  }

 private:
  std::mutex mu_;
  std::vector<LoggedLine> lines_;
};

CaptureWriter& Capture() {
  static auto* writer = [] {
    auto shared = std::make_shared<CaptureWriter>();
    // Registered at FINEST so that lines of every level are kept.
    agentlog::log::Logger.AddFilter("capture", logengine::FINEST, shared);
    // The holder is never deleted, so the writer outlives the logger's use of it at exit.
    return new std::shared_ptr<CaptureWriter>(shared);
  }();
  return **writer;
}

// Installs the capture before the first test runs.
class CaptureEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { Capture(); }
};
const auto* const kCaptureEnvironment = ::testing::AddGlobalTestEnvironment(new CaptureEnvironment);

}  // namespace

std::vector<LoggedLine> LoggedLines() { return Capture().Lines(); }
void ClearLoggedLines() { Capture().Clear(); }

bool Logged(logengine::LevelType level, const std::string& text) {
  // Scans a copy of the lines, so threads that log meanwhile are not held up by the scan.
  for (const auto& line : LoggedLines()) {
    if (line.level == level && line.message.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace agenttest
