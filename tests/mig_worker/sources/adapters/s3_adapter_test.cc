// The S3 adapter against a real S3-compatible server that checks every SigV4 signature.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "adapter_testing.h"
#include "mig_worker/codes/tables.h"
#include "mig_worker/sources/s3_source.h"
#include "tests/fakes/objstores/s3rver_peer.h"
#include "tests/mig_worker/sources/adapters/source_secrets.h"

namespace worker {
namespace {

using fakes::S3rverPeer;
using testing::BodyText;
using testing::Whole;

// The bucket the suite's one server is created with; every task built by Task names it as the
// source bucket.
constexpr const char* kBucket = "s3-source";
// Registers the server's fixed keys and the wrong secret of the refusal test with the end-of-test
// log scan. The namespace-scope initializer runs before any test of this file, so every test is
// covered; the returned value itself is unused.
[[maybe_unused]] const bool kSecretsScanned = testing::ScanWorkerLogsFor({{"s3 access key", fakes::S3rverPeer::kAk},
                                                         {"s3 secret key", fakes::S3rverPeer::kSk},
                                                         {"wrong secret key", "not-the-secret"}});

class S3Adapter : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::EnsureWorkerGlobals();
    // One server is shared by every test of the suite and lives until TearDownTestSuite deletes
    // it.
    peer_ = new S3rverPeer(kBucket);
    // Checked by each test: a failed suite set-up would count as skipped tests.
    auto started = peer_->Start();
    // A failed start records the message and returns instead of asserting, so SetUp can fail each
    // test with that text rather than the tests counting as skipped.
    if (!started) {
      startError_ = started.error().Message();
      return;
    }
    // 10123 bytes: two full 5000-byte parts and a 123-byte tail, the part plan checked by
    // ExpectEveryPart with 5000.
    object_.resize(2 * 5000 + 123);
    // Since i * 13 % 26 is only ever 0 or 13, the bytes alternate 'a' (even index) and 'n' (odd
    // index).
    for (size_t i = 0; i < object_.size(); ++i) object_[i] = static_cast<char>('a' + i * 13 % 26);
    // The key holds a slash and a space, so the adapter's requests must name an escaped path that
    // still matches the server's signature check. The headers are the ones the first test reads
    // back through the HEAD.
    auto put = peer_->Put("dir/big object.bin", object_,
                          {{"Content-Type", "application/x-test"},
                           {"Cache-Control", "max-age=60"},
                           {"Content-Disposition", "inline"},
                           {"x-amz-meta-owner", "alice"}});
    ASSERT_TRUE(put.has_value()) << put.error().Message();
    // One one-byte object per storage class under "class/<name>", read by the storage-class table
    // test.
    for (const char* cls : {"STANDARD", "STANDARD_IA", "ONEZONE_IA", "REDUCED_REDUNDANCY", "GLACIER", "DEEP_ARCHIVE"}) {
      ASSERT_TRUE(peer_->Put(std::string("class/") + cls, "c", {{"x-amz-storage-class", cls}}).has_value());
    }
  }
  // Idle pooled connections to the server are closed before the server object is deleted.
  static void TearDownTestSuite() {
    DefaultTransport().CloseIdleConnections();
    delete peer_;
    peer_ = nullptr;
  }
  // An empty startError_ means the server started; otherwise every test fails here with the
  // recorded message.
  void SetUp() override { ASSERT_EQ(startError_, ""); }
  // Closes idle connections after each test so no pooled connection carries over into the next
  // test.
  void TearDown() override { DefaultTransport().CloseIdleConnections(); }

  // Builds a task for key in kBucket with the server's access key. The secret defaults to the
  // server's and is overridden only by the wrong-signature test; the region is set after
  // SourceTask fills the rest.
  static common::TaskInfo Task(const std::string& key, const std::string& secret = S3rverPeer::kSk) {
    common::TaskInfo t =
        testing::SourceTask(MigrateFromS3ToYOT, S3rverPeer::kAk, secret, peer_->Endpoint(), kBucket, key, 0);
    t.SrcRegion = "us-east-1";
    return t;
  }

  // Inline statics need no out-of-class definition and are shared by every test of the fixture.
  static inline S3rverPeer* peer_ = nullptr;
  static inline std::string object_;
  static inline std::string startError_;
};

TEST_F(S3Adapter, HeadsAndReadsEveryPartOfAMultipartCopy) {
  common::TaskInfo task = Task("dir/big object.bin");
  auto source = NewS3DataSource(task, 5);
  ASSERT_TRUE(source.has_value()) << source.error().Message();
  const SourceMeta meta = (*source)->getMeta();
  EXPECT_EQ(meta.args->ContentLength, static_cast<int64_t>(object_.size()));
  EXPECT_EQ(meta.args->ContentType, "application/x-test");
  EXPECT_EQ(meta.args->CacheControl, "max-age=60");
  EXPECT_EQ(meta.args->ContentDisposition, "inline");
  // The object was put with an x-amz-meta-owner header, yet UserMeta is expected to stay empty.
  EXPECT_TRUE(meta.args->UserMeta.empty());
  // Put sent no storage-class header, so the server reports STANDARD, which the S3 table maps to
  // STANDARD.
  EXPECT_EQ(meta.args->StorageClass, "STANDARD");
  // DstACL is left unset here, so no ACL is taken over and CannedAcl stays empty.
  EXPECT_EQ(meta.args->CannedAcl, "");
  // 29 characters ending in " GMT" is the fixed-width HTTP date form: 3-letter day, comma, 2-digit
  // day, 3-letter month, 4-digit year, hh:mm:ss and zone (3+2+2+1+3+1+4+1+8+4).
  EXPECT_EQ((*source)->getLastModified().size(), 29u);
  EXPECT_TRUE((*source)->getLastModified().ends_with(" GMT"));
  // The part plan of a multipart upload with 5000-byte parts: two full parts and a short one.
  testing::ExpectEveryPart(**source, object_, 5000);
  // Whole asks for the full object, so this read checks the no-range path against the same bytes.
  auto whole = (*source)->getBodyStream(Whole(static_cast<int64_t>(object_.size())));
  ASSERT_TRUE(whole.has_value()) << whole.error().Message();
  EXPECT_EQ(BodyText(*whole), object_);
}

TEST_F(S3Adapter, StorageClassTableAgainstTheServer) {
  const std::string thawing = " not allow download, it must be retrieved after thawing";
  // Each pair is the class the object was put with and either the mapped class or the refusal
  // text. The GLACIER and DEEP_ARCHIVE objects have no restore header, so their construction fails
  // with the thawing message.
  for (const auto& [cls, want] : std::vector<std::pair<std::string, std::string>>{
           {"STANDARD", "STANDARD"},
           {"STANDARD_IA", "STANDARD_IA"},
           {"ONEZONE_IA", "STANDARD_IA"},
           {"REDUCED_REDUNDANCY", "STANDARD"},
           {"GLACIER", "source storage class: GLACIER" + thawing},
           {"DEEP_ARCHIVE", "source storage class: DEEP_ARCHIVE" + thawing}}) {
    common::TaskInfo task = Task("class/" + cls);
    auto source = NewS3DataSource(task, 1);
    // Comparing the mapped class and the error text in one expression means a success where a
    // refusal was expected also shows as a mismatch, tagged with the class.
    EXPECT_EQ(source.has_value() ? (*source)->getMeta().args->StorageClass : source.error().Message(), want) << cls;
    if (source) {
      // storageClass keeps the source's own class name while args->StorageClass holds the mapped
      // one; ONEZONE_IA, for example, stays ONEZONE_IA here but maps to STANDARD_IA.
      EXPECT_EQ((*source)->getMeta().storageClass, cls);
    }
  }
}

TEST_F(S3Adapter, AclOfTheServerIsPrivateAndAskedOnlyForSameAsSource) {
  common::TaskInfo task = Task("dir/big object.bin");
  // SAME_AS_SOURCE makes the adapter read the object's ACL; without it CannedAcl stays empty, as
  // in the first test.
  task.DstACL = "SAME_AS_SOURCE";
  auto source = NewS3DataSource(task, 1);
  ASSERT_TRUE(source.has_value()) << source.error().Message();
  // The server grants only its owner; a public grant is taken over in the table test.
  EXPECT_EQ((*source)->getMeta().args->CannedAcl, "private");
}

TEST_F(S3Adapter, AWrongSignatureIsRefusedWithoutSecretsInTheText) {
  // Only the secret differs, so the server rejects the signature with 403.
  common::TaskInfo task = Task("dir/big object.bin", "not-the-secret");
  auto source = NewS3DataSource(task, 1);
  ASSERT_FALSE(source.has_value());
  ASSERT_TRUE(source.error().ServiceFields().has_value()) << source.error().Message();
  EXPECT_EQ(source.error().ServiceFields()->status_code, 403);
  // The wrong secret must not show up in the error text; the listener also scans the worker log
  // for it when the test ends.
  EXPECT_EQ(source.error().Message().find("not-the-secret"), std::string::npos);

  // A correctly signed request for a key that is not there yields 404, which keeps an absent
  // object apart from a refused signature.
  common::TaskInfo missing = Task("no/such object");
  auto absent = NewS3DataSource(missing, 1);
  ASSERT_FALSE(absent.has_value());
  EXPECT_EQ(absent.error().ServiceFields()->status_code, 404);
}

}  // namespace
}  // namespace worker
