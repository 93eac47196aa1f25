#include "tests/mig_worker/sources/adapters/source_secrets.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "tests/mig_worker/worker_log_capture.h"
#include "tests/reliability/secrets/secret_scan.h"

namespace worker::testing {

namespace {

class SecretListener final : public ::testing::EmptyTestEventListener {
 public:
  void Add(std::vector<SourceSecret> secrets) {
    for (auto& secret : secrets) secrets_.push_back(std::move(secret));
  }

  // Installs the capture before any test starts a thread that logs.
  void OnTestProgramStart(const ::testing::UnitTest&) override { capture_.emplace(); }
  void OnTestStart(const ::testing::TestInfo&) override { capture_.emplace(); }
  // What the worker logged since the test started (or since the test made a capture of its own).
  void OnTestEnd(const ::testing::TestInfo&) override {
    reliability::SecretScan scan;
    for (const SourceSecret& secret : secrets_) scan.Secret(secret.label, secret.value);
    std::string logged;
    for (const std::string& message : capture_->Messages()) logged += message + "\n";
    scan.Text("worker log", logged);
    EXPECT_TRUE(scan.Findings().empty()) << scan.Report();
  }

 private:
  std::vector<SourceSecret> secrets_;
  std::optional<WorkerLogCapture> capture_;
};

}  // namespace

bool ScanWorkerLogsFor(std::vector<SourceSecret> secrets) {
  // Owned by gtest's listener list from its first use on.
  static SecretListener* const listener = [] {
    auto* made = new SecretListener;
    ::testing::UnitTest::GetInstance()->listeners().Append(made);
    return made;
  }();
  listener->Add(std::move(secrets));
  return true;
}

}  // namespace worker::testing
