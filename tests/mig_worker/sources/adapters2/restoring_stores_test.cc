// The OSS and TOS adapters against loopback fakes that verify every signature and keep each
// archived object's restore state across hand-outs of its transfer.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <string>

#include "mig_worker/codes/tables.h"
#include "mig_worker/setup/static_init.h"
#include "mig_worker/sources/client_cache.h"
#include "mig_worker/sources/oss_source.h"
#include "mig_worker/sources/source_clients.h"
#include "mig_worker/sources/tos_source.h"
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

// The fake store checks every request's signature against these two keys, and each task built
// below carries the same pair.
constexpr char kAk[] = "LTAI-test-access";
constexpr char kSk[] = "oss/secret+key";
// Passes both keys and the wrong key used in MissingObjectAndWrongKeysFailWithoutSecrets, each
// with a label, to testing::ScanWorkerLogsFor during static initialisation. The result is kept
// only so that the call runs.
[[maybe_unused]] const bool kSecretsScanned = testing::ScanWorkerLogsFor(
    {{"store access key", kAk}, {"store secret key", kSk}, {"wrong secret key", "another-secret"}});
constexpr char kBucket[] = "src-bkt";
// The adapters put this value into their resend text, and Resend() builds the expected message
// from it.
constexpr uint32_t kLogID = 4242;

// Restore expiries are set relative to the wall clock, so a test gets a future or past expiry
// whenever it runs.
int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }


// One row per store. kind chooses the fake's dialect, srcType goes into the task, the three class
// strings are that store's own spellings, and build is the adapter factory under test.
struct StoreCase {
  SourceStoreKind kind;
  int32_t srcType;
  const char* service;  // in the resend text
  const char* archived;
  const char* standard;
  const char* ia;
  std::function<platform::Result<std::unique_ptr<DataSource>>(common::TaskInfo&, uint32_t)> build;
};

// gtest prints a failing parameter through this overload, so failures name the service instead of
// dumping the struct's bytes.
void PrintTo(const StoreCase& c, std::ostream* out) { *out << c.service; }

// Both rows spell the infrequent class "IA", but their archived and standard spellings differ in
// case.
const StoreCase kOss{SourceStoreKind::kOss, MigrateFromOSSToYOT, "oss", "Archive", "Standard", "IA", NewOssDataSource};
const StoreCase kTos{SourceStoreKind::kTos, MigrateFromTOSToYOT, "tos", "ARCHIVE", "STANDARD", "IA", NewTosDataSource};

// Each test gets a fresh fake store, built from its parameter and started in SetUp. Objects and
// restore counts therefore never carry over between tests.
class RestoringStoreTest : public ::testing::TestWithParam<StoreCase> {
 protected:
  static void SetUpTestSuite() { testing::EnsureWorkerGlobals(); }
  void SetUp() override { ASSERT_TRUE(store_.Start().has_value()); }

  // The task points at the fake's endpoint. SrcStorageClass is a fixed label that comes back
  // untouched as meta.storageClass, while args->StorageClass is decided by the class the store
  // reports.
  common::TaskInfo Task(const std::string& key, int64_t size) {
    auto task = testing::SourceTask(GetParam().srcType, kAk, kSk, store_.Endpoint(), kBucket, key, size);
    task.SrcRegion = "cn-beijing";
    task.SrcStorageClass = "label-from-list";
    return task;
  }
  // The size defaults to 0 for calls that are expected to fail before the size matters.
  platform::Result<std::unique_ptr<DataSource>> Build(const std::string& key, int64_t size = 0) {
    auto task = Task(key, size);
    return GetParam().build(task, kLogID);
  }
  // The full message an adapter returns while an archived object cannot be read yet; tests compare
  // it whole.
  std::string Resend() const {
    return "[logid:" + std::to_string(kLogID) + "] " + GetParam().service + " restore task, resend to task service";
  }

  fakes::FakeSourceStore store_{GetParam().kind, kAk, kSk, kBucket};
};

TEST_P(RestoringStoreTest, StorageClassesMapOrAreRefused) {
  const StoreCase& c = GetParam();
  struct Row {
    std::string sourceClass;
    std::string want;  // the class, or the refusal
    bool refused;
  };
  // Standard maps to STANDARD and IA to STANDARD_IA. Unknown and empty classes are refused with
  // the class echoed into the message, so the empty row leaves two spaces before "not".
  const Row rows[] = {
      {c.standard, "STANDARD", false},
      {c.ia, "STANDARD_IA", false},
      {"GLACIER", "source storage class: GLACIER not support", true},
      {"", "source storage class:  not support", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sourceClass);
    // Putting under the same key replaces the object, so each Build sees that row's class.
    store_.Put("obj", SourceObject{.data = "hello", .storage_class = row.sourceClass});
    auto source = Build("obj", 5);
    if (row.refused) {
      ASSERT_FALSE(source.has_value());
      EXPECT_EQ(source.error().Message(), row.want);
      continue;
    }
    ASSERT_TRUE(source.has_value()) << source.error().Message();
    auto meta = (*source)->getMeta();
    EXPECT_EQ(meta.args->StorageClass, row.want);
    EXPECT_EQ(meta.storageClass, "label-from-list");
  }
}

TEST_P(RestoringStoreTest, ArchivedObjectIsRestoredOnceAndCopiedWhenDone) {
  const std::string data = ObjectBytes(300);
  store_.Put("frozen", SourceObject{.data = data, .storage_class = GetParam().archived, .archived = true});

  // First hand-out: one restore request, then "send again later".
  auto first = Build("frozen", 300);
  // The first hand-out of an archived object fails with the resend text after sending exactly one
  // restore request.
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().Message(), Resend());
  EXPECT_EQ(store_.RestoreRequests("frozen"), 1);

  // While the restore runs: the same answer, and no new request.
  auto second = Build("frozen", 300);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().Message(), Resend());
  EXPECT_EQ(store_.RestoreRequests("frozen"), 1);

  // Restored: read as COLD.
  store_.FinishRestore("frozen", Now() + 86400);
  auto restored = Build("frozen", 300);
  ASSERT_TRUE(restored.has_value()) << restored.error().Message();
  EXPECT_EQ((*restored)->getMeta().args->StorageClass, "COLD");
  EXPECT_EQ((*restored)->getMeta().args->ContentLength, 300);
  // ObjectBytes makes every slice distinct, so a part served from the wrong offset fails the
  // comparison.
  testing::ExpectEveryPart(**restored, data, 128);
  // Reading the restored copy sends no further restore request.
  EXPECT_EQ(store_.RestoreRequests("frozen"), 1);
}

TEST_P(RestoringStoreTest, ExpiredRestoredCopy) {
  store_.Put("thawed", SourceObject{.data = "hello", .storage_class = GetParam().archived, .archived = true});
  // The restored copy expired 60 seconds ago.
  store_.FinishRestore("thawed", Now() - 60);
  auto source = Build("thawed", 5);
  // The stores differ here: the oss case refuses with a thaw message, while tos builds a source
  // with an empty class.
  if (GetParam().kind == SourceStoreKind::kOss) {
    ASSERT_FALSE(source.has_value());
    EXPECT_EQ(source.error().Message(),
              "source storage class: ARCHIVE not allow download, it must be retrieved after thawing");
  } else {
    // TOS goes on without a class of its own.
    ASSERT_TRUE(source.has_value()) << source.error().Message();
    EXPECT_EQ((*source)->getMeta().args->StorageClass, "");
  }
  // In neither case does an expired copy trigger a new restore request.
  EXPECT_EQ(store_.RestoreRequests("thawed"), 0);
}

TEST_P(RestoringStoreTest, MetadataAclAndReads) {
  const std::string data = ObjectBytes(1000);
  SourceObject object{.data = data, .storage_class = GetParam().standard};
  object.content_type = "image/png";
  object.content_md5 = "XUFAKrxLKna5cZ2REBfFkg==";
  object.user_meta = {{"owner", "alice"}};
  object.oss_acl = "public-read-write";
  object.grants = {{.type = "Group", .canned = "AllUsers", .permission = "READ"}};
  // The key holds a slash, a space, a plus and a non-ASCII character, so it must be encoded in a
  // way the fake accepts when it checks signatures.
  store_.Put("dir/a b+é.png", object);

  auto task = Task("dir/a b+é.png", 1000);
  // Only SAME_AS_SOURCE makes the adapter fetch the ACL (compare AclIsReadOnlyForSameAsSource).
  // The expected canned ACL is public-read, even though the object's own setting is
  // public-read-write with an AllUsers READ grant.
  task.DstACL = "SAME_AS_SOURCE";
  auto source = GetParam().build(task, kLogID);
  ASSERT_TRUE(source.has_value()) << source.error().Message();
  const auto* args = (*source)->getMeta().args;
  EXPECT_EQ(args->ContentLength, 1000);
  EXPECT_EQ(args->ContentType, "image/png");
  EXPECT_EQ(args->ContentMD5, "XUFAKrxLKna5cZ2REBfFkg==");
  EXPECT_EQ(args->CannedAcl, "public-read");
  // User metadata set on the object does not reach args.
  EXPECT_TRUE(args->UserMeta.empty());
  EXPECT_EQ((*source)->getLastModified(), "Mon, 02 Jan 2006 15:04:05 GMT");

  auto whole = (*source)->getBodyStream(Whole(1000));
  ASSERT_TRUE(whole.has_value()) << whole.error().Message();
  EXPECT_EQ(BodyText(*whole), data);
  testing::ExpectEveryPart(**source, data, 300);

  // The object shrank since its head: the exact read fails.
  auto longer = (*source)->getBodyStream(Whole(1001));
  ASSERT_FALSE(longer.has_value());
  EXPECT_NE(longer.error().Message().find("init bodyStream error"), std::string::npos) << longer.error().Message();

  // A store that ignores Range never fills a part with bytes of another offset.
  store_.SetIgnoreRange(true);
  auto part = (*source)->getBodyStream(Part(100, 199));
  ASSERT_FALSE(part.has_value());
  EXPECT_NE(part.error().Message().find("did not answer the range bytes=100-199"), std::string::npos);
  EXPECT_TRUE((*source)->getBodyStream(Part(0, 999)).has_value());

  // Every request made in this test, including the failed reads, must have carried a valid
  // signature.
  for (const auto& request : store_.Requests()) EXPECT_TRUE(request.signature_ok) << request.target;
}

// Any destination ACL other than SAME_AS_SOURCE leaves CannedAcl empty and sends no acl request at
// all.
TEST_P(RestoringStoreTest, AclIsReadOnlyForSameAsSource) {
  store_.Put("obj", SourceObject{.data = "x", .storage_class = GetParam().standard});
  auto task = Task("obj", 1);
  task.DstACL = "private";
  auto source = GetParam().build(task, kLogID);
  ASSERT_TRUE(source.has_value()) << source.error().Message();
  EXPECT_EQ((*source)->getMeta().args->CannedAcl, "");
  for (const auto& request : store_.Requests()) EXPECT_NE(request.what, "acl");
}

// Logs are captured across both failures: a 404 for a missing key and a 403 for a wrong secret.
TEST_P(RestoringStoreTest, MissingObjectAndWrongKeysFailWithoutSecrets) {
  testing::WorkerLogCapture log;
  auto missing = Build("nothing-here");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().Message().find("404"), std::string::npos) << missing.error().Message();

  store_.Put("obj", SourceObject{.data = "x", .storage_class = GetParam().standard});
  auto task = Task("obj", 1);
  task.SrcSk = "another-secret";
  auto refused = GetParam().build(task, kLogID);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().Message().find("403"), std::string::npos) << refused.error().Message();
  // Neither the wrong secret nor the right one may appear in any captured log line.
  for (const std::string& text : log.Messages()) {
    EXPECT_EQ(text.find("another-secret"), std::string::npos) << text;
    EXPECT_EQ(text.find(kSk), std::string::npos) << text;
  }
  // The error message returned to the caller must not carry the wrong secret either.
  EXPECT_EQ(refused.error().Message().find("another-secret"), std::string::npos);
}

// The name generator uses the service field, so the instances are named oss and tos.
INSTANTIATE_TEST_SUITE_P(Stores, RestoringStoreTest, ::testing::Values(kOss, kTos),
                         [](const auto& info) { return std::string(info.param.service); });

// Exercises the client cache directly, with no fake store behind it.
TEST(RestoringStoreClients, CacheKeysSeparateInputsAndReplaceOtherKinds) {
  testing::EnsureWorkerGlobals();
  const std::string endpoint = "http://127.0.0.1:9";
  auto a = getOssClient("ak", "sk", endpoint);
  auto again = getOssClient("ak", "sk", endpoint);
  auto otherKey = getOssClient("ak", "sk2", endpoint);
  ASSERT_TRUE(a && again && otherKey);
  // Identical inputs return the same cached client, while a different secret gets its own client.
  EXPECT_EQ(a->get(), again->get());
  EXPECT_NE(a->get(), otherKey->get());

  auto bucket = getOssBucket("ak", "sk", endpoint, "one");
  auto otherBucket = getOssBucket("ak", "sk", endpoint, "two");
  ASSERT_TRUE(bucket && otherBucket);
  EXPECT_NE(bucket->get(), otherBucket->get());
  EXPECT_EQ(bucket->get(), getOssBucket("ak", "sk", endpoint, "one")->get());
  // A bucket name with an uppercase letter and an underscore is refused when it is built, with a
  // fixed prefix on the message.
  auto badName = getOssBucket("ak", "sk", endpoint, "Bad_Name");
  ASSERT_FALSE(badName.has_value());
  EXPECT_TRUE(badName.error().Message().starts_with("wrong source information, init error: "));

  // An entry of another kind under the key is rebuilt and replaced.
  const std::string key = ClientCacheKey("oss", {"ak3", "sk", endpoint});
  ClientMaps().Store(key, std::make_shared<int>(7));
  auto rebuilt = getOssClient("ak3", "sk", endpoint);
  ASSERT_TRUE(rebuilt.has_value());
  EXPECT_EQ(ClientMaps().Load<sourcesdk::oss::Client>(key).get(), rebuilt->get());

  // The tos client takes a region and a trailing 1 besides the keys and endpoint.
  auto tos = getTosClient("ak", "sk", "cn-beijing", endpoint, 1);
  ASSERT_TRUE(tos.has_value()) << tos.error().Message();
}

}  // namespace
}  // namespace worker
