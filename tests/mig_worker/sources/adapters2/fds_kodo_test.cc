// The FDS and Kodo adapters against loopback fakes that verify every signature; Kodo's fake
// checks each download URL's token and deadline against a clock the test drives.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "guardedhttp/client.h"
#include "mig_worker/codes/tables.h"
#include "mig_worker/setup/static_init.h"
#include "mig_worker/sources/fds_source.h"
#include "mig_worker/sources/kodo_source.h"
#include "tests/fakes/objstores2/fake_source_store.h"
#include "tests/mig_worker/sources/adapters/adapter_testing.h"
#include "tests/mig_worker/sources/adapters/source_secrets.h"
#include "tests/mig_worker/sources/adapters2/object_bytes.h"
#include "tests/mig_worker/worker_log_capture.h"

namespace worker {
namespace {

using fakes::SourceObject;
using fakes::SourceStoreKind;
using testing::BodyText;
using testing::Part;
using testing::ObjectBytes;
using testing::Whole;

constexpr char kAk[] = "kodo-access-key";
constexpr char kSk[] = "kodo/secret+key";
// Labels and values as in the yot file; "not-the-secret" is the wrong secret used by a refusal
// test below.
[[maybe_unused]] const bool kSecretsScanned = testing::ScanWorkerLogsFor(
    {{"store access key", kAk}, {"store secret key", kSk}, {"wrong secret key", "not-the-secret"}});
constexpr char kBucket[] = "src-bkt";
constexpr uint32_t kLogID = 99;


// The FDS source reports STANDARD in both class fields even for an object stored as COLD. It
// carries content type and MD5 through, and a key the store lacks fails the build.
TEST(FdsSource, AlwaysStandardWithMetadataAndExactReads) {
  // A plain TEST has no fixture, so each FDS test sets up the worker globals itself.
  testing::EnsureWorkerGlobals();
  fakes::FakeSourceStore store(SourceStoreKind::kFds, kAk, kSk, kBucket);
  ASSERT_TRUE(store.Start().has_value());
  const std::string data = ObjectBytes(700);
  SourceObject object{.data = data, .storage_class = "COLD"};
  object.content_type = "text/csv";
  object.content_md5 = "md5-of-source";
  store.Put("dir/a b.csv", object);

  auto task = testing::SourceTask(MigrateFromFDSToYOT, kAk, kSk, store.Endpoint(), kBucket, "dir/a b.csv", 700);
  auto source = NewFdsDataSource(task, kLogID);
  ASSERT_TRUE(source.has_value()) << source.error().Message();
  auto meta = (*source)->getMeta();
  EXPECT_EQ(meta.storageClass, "STANDARD");
  EXPECT_EQ(meta.args->StorageClass, "STANDARD");
  EXPECT_EQ(meta.args->ContentLength, 700);
  EXPECT_EQ(meta.args->ContentType, "text/csv");
  EXPECT_EQ(meta.args->ContentMD5, "md5-of-source");
  EXPECT_EQ((*source)->getLastModified(), "Mon, 02 Jan 2006 15:04:05 GMT");
  // A 256-byte part size splits 700 bytes into 256 + 256 + 188.
  testing::ExpectEveryPart(**source, data, 256);
  auto whole = (*source)->getBodyStream(Whole(700));
  ASSERT_TRUE(whole.has_value()) << whole.error().Message();
  EXPECT_EQ(BodyText(*whole), data);

  auto missingTask = testing::SourceTask(MigrateFromFDSToYOT, kAk, kSk, store.Endpoint(), kBucket, "gone", 1);
  EXPECT_FALSE(NewFdsDataSource(missingTask, kLogID).has_value());
  // Includes the requests of the failed lookup of "gone".
  for (const auto& request : store.Requests()) EXPECT_TRUE(request.signature_ok) << request.target;
}

// The fake and the code under test read one clock, now_. It is atomic because the fake's callback
// reads it while the test moves it forward. reach_ hands the source the guarded HTTP client, the
// fake as rs host, and that clock.
class KodoSourceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::EnsureWorkerGlobals(); }
  void SetUp() override {
    ASSERT_TRUE(store_.Start().has_value());
    store_.SetClock([this] { return now_.load(); });
    guarded_.SetMode(guardedhttp::Mode::Unlimit);
    guarded_.Prepare();
    // rsHost points at the fake, so the file-information (stat) request goes to the same loopback
    // store as the downloads.
    reach_ = KodoReach{.client = &guarded_, .rsHost = store_.Endpoint(), .now = [this] { return now_.load(); }};
  }
  void TearDown() override { transport_.CloseIdleConnections(); }

  common::TaskInfo Task(const std::string& key, int64_t size) {
    // The domain carries a trailing slash, yet the read error at the end of this file shows
    // Endpoint() + "/obj", with a single slash.
    return testing::SourceTask(MigrateFromKODOToYOT, kAk, kSk, store_.Endpoint() + "/", kBucket, key, size);
  }
  // The deadlines of the download URLs the fake received, in order.
  std::vector<int64_t> Deadlines() const {
    // Parses the digits after "?e="; std::stoll stops at the first non-digit, so the "&token=..."
    // that follows is ignored.
    std::vector<int64_t> out;
    for (const auto& request : store_.Requests()) {
      if (request.what != "download") continue;
      const auto e = request.target.find("?e=");
      out.push_back(std::stoll(request.target.substr(e + 3)));
    }
    return out;
  }

  std::atomic<int64_t> now_{1'700'000'000};
  fakes::FakeSourceStore store_{SourceStoreKind::kKodo, kAk, kSk, kBucket};
  platform::http::Transport transport_;
  // transport_ is declared before guarded_, so it is constructed first and outlives the client
  // that points to it.
  guardedhttp::Client guarded_{guardedhttp::ClientSettings{.transport = &transport_}};
  KodoReach reach_;
};

// Kodo type 1 gives STANDARD_IA in args, while meta.storageClass keeps the raw type "1". The
// space, the plus sign and the é in the key are percent-encoded, the é as its two UTF-8 bytes.
TEST_F(KodoSourceTest, FileInformationAndAUrlSignedAfreshForEachRead) {
  const std::string data = ObjectBytes(900);
  SourceObject object{.data = data, .kodo_type = 1};
  object.content_md5 = "md5-of-kodo";
  object.user_meta = {{"Owner", "bob"}};
  store_.Put("photos/a b+é.jpg", object);

  auto task = Task("photos/a b+é.jpg", 900);
  auto source = NewKodoDataSource(task, kLogID, reach_);
  ASSERT_TRUE(source.has_value()) << source.error().Message();
  auto meta = (*source)->getMeta();
  EXPECT_EQ(meta.storageClass, "1");
  EXPECT_EQ(meta.args->StorageClass, "STANDARD_IA");
  EXPECT_EQ(meta.args->ContentLength, 900);
  EXPECT_EQ(meta.args->ContentMD5, "md5-of-kodo");
  EXPECT_EQ((*source)->getLastModified(), "Mon, 02 Jan 2006 15:04:05 GMT");

  // The probe: one byte, through a URL valid for 1800 s.
  auto requests = store_.Requests();
  // Building makes two requests in order: a one-byte download probe, then the stat for file
  // information.
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0].what, "download");
  EXPECT_EQ(requests[0].range, "bytes=0-0");
  EXPECT_TRUE(requests[0].target.starts_with("/photos/a%20b%2B%C3%A9.jpg?e=")) << requests[0].target;
  EXPECT_EQ(requests[1].what, "stat");

  // A part read long after the first URL expired still reads: each read signs its own URL.
  now_ += 2 * kKodoUrlValidSeconds;
  // Moves the shared clock two URL lifetimes past the probe, so the probe's URL would be long
  // expired.
  auto part = (*source)->getBodyStream(Part(100, 499));
  ASSERT_TRUE(part.has_value()) << part.error().Message();
  EXPECT_EQ(BodyText(*part), data.substr(100, 400));
  auto whole = (*source)->getBodyStream(Whole(900));
  ASSERT_TRUE(whole.has_value()) << whole.error().Message();
  EXPECT_EQ(BodyText(*whole), data);

  const int64_t start = 1'700'000'000;
  // The probe at start gets start + 1800. Both later reads sign at start + 2·1800 = start + 3600
  // and get start + 5400, so each deadline is the signing time plus 1800 s.
  EXPECT_EQ(Deadlines(), (std::vector<int64_t>{start + 1800, start + 5400, start + 5400}));
  for (const auto& request : store_.Requests()) EXPECT_TRUE(request.signature_ok) << request.target;
}

// Type 4 is refused with the class-table message. A missing key gets the "not exits" text
// verbatim. A wrong secret fails at the stat with a 401 in the message.
TEST_F(KodoSourceTest, ProbeAndFileInformationRefusals) {
  store_.Put("typed", SourceObject{.data = "abc", .kodo_type = 4});
  auto typed = Task("typed", 3);
  auto refused = NewKodoDataSource(typed, kLogID, reach_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Message(), "source storage class: 4 not support");

  auto missing = Task("missing.bin", 3);
  auto notThere = NewKodoDataSource(missing, kLogID, reach_);
  ASSERT_FALSE(notThere.has_value());
  EXPECT_EQ(notThere.error().Message(), "source object: missing.bin not exits");

  // A key pair the service does not know: the probe's refusal is accepted, the file
  // information fails.
  store_.Put("obj", SourceObject{.data = "abc"});
  auto wrongKeys = Task("obj", 3);
  wrongKeys.SrcSk = "not-the-secret";
  auto badToken = NewKodoDataSource(wrongKeys, kLogID, reach_);
  ASSERT_FALSE(badToken.has_value());
  EXPECT_NE(badToken.error().Message().find("401"), std::string::npos) << badToken.error().Message();
  // The wrong secret must not leak into the error text.
  EXPECT_EQ(badToken.error().Message().find("not-the-secret"), std::string::npos);
}

TEST_F(KodoSourceTest, ErrorAnswersOfTheDownloadDomain) {
  store_.Put("obj", SourceObject{.data = ObjectBytes(50)});
  auto task = Task("obj", 50);
  // Only the download domain's answers change; the stat still answers normally.
  store_.SetReadStatus(403);
  auto forbidden = NewKodoDataSource(task, kLogID, reach_);
  ASSERT_FALSE(forbidden.has_value());
  // A 403 from the probe is the one probe answer that fails the build.
  EXPECT_EQ(forbidden.error().Message(), "head source object: obj ret code: 403 Forbidden");

  // Any other probe answer is accepted; the file information decides.
  store_.SetReadStatus(500);
  auto source = NewKodoDataSource(task, kLogID, reach_);
  ASSERT_TRUE(source.has_value()) << source.error().Message();
  EXPECT_EQ((*source)->getMeta().args->ContentLength, 50);
  // An error answer is never taken for the object's bytes.
  for (const auto& [status, text] : {std::pair{500, "resource server error, status code: 500"},
                                     std::pair{401, "http request error, status code: 401"},
                                     std::pair{404, "source object: obj not exits"}}) {
    store_.SetReadStatus(status);
    auto read = (*source)->getBodyStream(Whole(50));
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().Message(), text);
  }
}

TEST_F(KodoSourceTest, NoUrlQueryInLogsOrErrors) {
  // The capture starts before the build, so log lines from both the build and the failing read are
  // checked.
  testing::WorkerLogCapture log;
  store_.Put("obj", SourceObject{.data = ObjectBytes(50)});
  auto task = Task("obj", 50);
  auto source = NewKodoDataSource(task, kLogID, reach_);
  ASSERT_TRUE(source.has_value()) << source.error().Message();

  // The domain stops answering: the read's error names the URL without its query.
  store_.Stop();
  // Closing idle connections keeps the read from reusing a kept-alive socket, so it must connect
  // to the stopped fake and fail.
  transport_.CloseIdleConnections();
  auto failed = (*source)->getBodyStream(Whole(50));
  ASSERT_FALSE(failed.has_value());
  const std::string text = failed.error().Message();
  EXPECT_TRUE(text.starts_with("http GET privateAccessURL: " + store_.Endpoint() + "/obj error: ")) << text;
  // "e=" also covers the "?e=" of the deadline, so no part of the signed query may appear in the
  // error or in any captured log line.
  for (const std::string& forbidden : {std::string("token="), std::string("e="), std::string(kAk)}) {
    EXPECT_EQ(text.find(forbidden), std::string::npos) << text;
    for (const std::string& line : log.Messages()) EXPECT_EQ(line.find(forbidden), std::string::npos) << line;
  }
}

// Trailing slashes of the domain are dropped, the key is percent-encoded, and the deadline is 1000
// + 1800 = 2800. The token begins with the access key and a colon, and a malformed host fails.
// Clients are cached per key pair, and bucket managers per key pair and bucket.
TEST(KodoUrls, PrivateUrlDeadlineAndCachedKeys) {
  testing::EnsureWorkerGlobals();
  const sourcesdk::kodo::Mac mac{kAk, kSk};
  auto url = getPrivateAccessURL(mac, "http://cdn.example.com//", "a b.jpg", 1000);
  ASSERT_TRUE(url.has_value()) << url.error().Message();
  EXPECT_TRUE(url->starts_with("http://cdn.example.com/a%20b.jpg?e=2800&token=kodo-access-key:")) << *url;
  EXPECT_FALSE(getPrivateAccessURL(mac, "http://[bad", "k", 1000).has_value());

  auto first = getKodoClient("ak", "sk");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->get(), getKodoClient("ak", "sk")->get());
  EXPECT_NE(first->get(), getKodoClient("ak", "sk2")->get());
  auto manager = getKodoBucketManager("ak", "sk", "one");
  ASSERT_TRUE(manager.has_value()) << manager.error().Message();
  EXPECT_EQ(manager->get(), getKodoBucketManager("ak", "sk", "one")->get());
  EXPECT_NE(manager->get(), getKodoBucketManager("ak", "sk", "two")->get());
}

}  // namespace
}  // namespace worker
