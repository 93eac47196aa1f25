#include "tests/mig_worker_adapters/source_secrets.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <utility>

#include "logging/workerlog/log.h"
#include "tests/reliability/secrets/secret_scan.h"

namespace worker::testing {

namespace {

// Keeps the messages of the worker's loggers until the end of the test.
class KeptMessages final : public logengine::LogWriter {
 public:
  void Close() override {}
  void LogWrite(logengine::RecordRef record) override {
    std::lock_guard lock(mu_);
    text_ += record->Message;
    text_ += '\n';
  }
  std::string Take() {
    std::lock_guard lock(mu_);
    return std::exchange(text_, {});
  }

 private:
  std::mutex mu_;
  std::string text_;
};

class SecretListener final : public ::testing::EmptyTestEventListener {
 public:
  void Add(std::vector<SourceSecret> secrets) {
    for (auto& secret : secrets) secrets_.push_back(std::move(secret));
  }

  // Before any test starts a thread that logs: the loggers are filled before they are used.
  void OnTestProgramStart(const ::testing::UnitTest&) override {
    workerlog::log::Logger.AddFilter("secret-scan", logengine::FINEST, kept_);
    workerlog::log::AccessLogger.AddFilter("secret-scan", logengine::FINEST, kept_);
  }
  void OnTestStart(const ::testing::TestInfo&) override { kept_->Take(); }
  void OnTestEnd(const ::testing::TestInfo&) override {
    reliability::SecretScan scan;
    for (const SourceSecret& secret : secrets_) scan.Secret(secret.label, secret.value);
    scan.Text("worker log", kept_->Take());
    EXPECT_TRUE(scan.Findings().empty()) << scan.Report();
  }

 private:
  std::vector<SourceSecret> secrets_;
  std::shared_ptr<KeptMessages> kept_ = std::make_shared<KeptMessages>();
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
