// Source transports that are not the worker's own: a source that accepts the request and then
// says nothing fails the transfer's set-up with the transport's text once the response-header
// limit (1 s here) has passed, instead of holding the transfer for ever.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "mig_worker/codes/tables.h"
#include "mig_worker/config/config.h"
#include "mig_worker/setup/static_init.h"
#include "mig_worker/sources/fds_source.h"
#include "mig_worker/sources/kodo_source.h"
#include "mig_worker/sources/object_store_source.h"
#include "mig_worker/sources/qarmo_source.h"
#include "mig_worker/sources/source_transport.h"
#include "tests/fakes/objstores2/fake_source_store.h"
#include "tests/mig_worker/sources/adapters/adapter_testing.h"
#include "tests/mig_worker/sources/stall/silent_server.h"
#include "tests/mig_worker/worker_globals.h"

namespace worker {
namespace {

using namespace std::chrono_literals;

constexpr char kAk[] = "stall-access-key";
constexpr char kSk[] = "stall/secret+key";
constexpr char kBucket[] = "src-bkt";
constexpr uint32_t kLogID = 5;
constexpr char kHeaderTimeout[] = "timeout awaiting response headers";

class SilentSource : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Cfg.HTTP.ResponseHeaderTimeout = 1;
    testing::EnsureWorkerGlobals();
  }

  // The adapter's construction against the silent server: its error text. When the
  // construction is still waiting after far longer than the limit, the test fails and the
  // server's connections are closed, so that the call returns.
  template <class Construct>
  std::string FailureOf(Construct construct) {
    const auto started = std::chrono::steady_clock::now();
    auto pending = std::async(std::launch::async, construct);
    if (pending.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << "the source's silence held the transfer";
      silent_.Stop();
    }
    auto source = pending.get();
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
    EXPECT_GE(silent_.Connections(), 1);
    if (source.has_value()) {
      ADD_FAILURE() << "a silent source gave an adapter";
      return "";
    }
    return source.error().Message();
  }

  testing::SilentServer silent_;
};

TEST_F(SilentSource, QarmoFailsWithTheUrlWithoutItsQuery) {
  common::TaskInfo task;
  task.SrcType = MigrateFromQARMOToYOT;
  task.SrcObjectName = "obj";
  task.SrcObjectURL = silent_.Endpoint() + "/obj?signature=qarmo-url-secret";
  const std::string text = FailureOf([&] { return NewQARMODataSource(task, kLogID, QarmoHTTPClient()); });
  EXPECT_NE(text.find(kHeaderTimeout), std::string::npos) << text;
  EXPECT_EQ(text.find("qarmo-url-secret"), std::string::npos) << text;
}

TEST_F(SilentSource, FdsHeadFails) {
  auto task = testing::SourceTask(MigrateFromFDSToYOT, kAk, kSk, silent_.Endpoint(), kBucket, "a.csv", 10);
  const std::string text = FailureOf([&] { return NewFdsDataSource(task, kLogID); });
  EXPECT_NE(text.find(kHeaderTimeout), std::string::npos) << text;
  // A body that stops moving is bounded the same way as the worker's own reads.
  EXPECT_EQ(plainSourceTransport()->Options().no_progress_timeout, DefaultTransport().Options().no_progress_timeout);
}

TEST_F(SilentSource, KodoFileInformationFails) {
  // The download domain answers the probe; the management host is silent.
  fakes::FakeSourceStore domain(fakes::SourceStoreKind::kKodo, kAk, kSk, kBucket);
  ASSERT_TRUE(domain.Start().has_value());
  domain.Put("k.bin", fakes::SourceObject{.data = "kodo bytes"});
  auto task = testing::SourceTask(MigrateFromKODOToYOT, kAk, kSk, domain.Endpoint() + "/", kBucket, "k.bin", 10);
  const KodoReach reach{.client = &GuardedHTTPClient(), .rsHost = silent_.Endpoint(), .now = &NowUnix};
  const std::string text = FailureOf([&] { return NewKodoDataSource(task, kLogID, reach); });
  EXPECT_NE(text.find(kHeaderTimeout), std::string::npos) << text;
}

}  // namespace
}  // namespace worker
