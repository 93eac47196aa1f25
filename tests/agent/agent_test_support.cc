#include "tests/agent/agent_test_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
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
    agentlog::log::Logger.AddFilter("capture", logengine::FINEST, shared);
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
  for (const auto& line : LoggedLines()) {
    if (line.level == level && line.message.find(text) != std::string::npos) return true;
  }
  return false;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "agent-test-XXXXXX").string();
  path_ = ::mkdtemp(pattern.data());
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(const std::string& name, const std::string& content) const {
  const std::string file = File(name);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
  return file;
}

}  // namespace agenttest
