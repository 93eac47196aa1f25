// The COS, OBS and KS3 adapters against loopback fakes that verify every signature.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "adapter_testing.h"
#include "mig_worker/codes/tables.h"
#include "mig_worker/sources/client_cache.h"
#include "mig_worker/sources/cos_source.h"
#include "mig_worker/sources/ks3_source.h"
#include "mig_worker/sources/obs_source.h"
#include "mig_worker/sources/source_clients.h"
#include "sourcesdk/cos_client.h"
#include "sourcesdk/ks3_client.h"
#include "tests/fakes/objstores/fake_object_store.h"
#include "tests/mig_worker/sources/adapters/source_secrets.h"

namespace worker {
namespace {

using fakes::FakeGrant;
using fakes::FakeObject;
using fakes::FakeObjectStore;
using fakes::ObjectStoreKind;
using testing::BodyText;
using testing::Part;
using testing::SourceTask;
using testing::Whole;

// The fixed access key that each fake store is created with and that every task carries.
constexpr const char* kAk = "AKIDADAPTERTEST";
// The secret contains '/' and '+', which change under query escaping, so the log scan has a
// different escaped form of it to look for.
constexpr const char* kSk = "adapter/Secret+Key";
// Registers the keys, and the wrong secret of the refusal test, with the log scan run at the end
// of each test of this binary.
[[maybe_unused]] const bool kSecretsScanned = testing::ScanWorkerLogsFor(
    {{"store access key", kAk}, {"store secret key", kSk}, {"wrong secret key", "Wrong/Secret+Key"}});
constexpr const char* kBucket = "src-bucket";
// The key holds a slash, a space and a '+', so each adapter must escape it the way the store's
// signature check expects.
constexpr const char* kKey = "photos/a b+c.jpg";
// The restore expiry lies far beyond the clock of the run, so the restore counts as still valid.
const std::string kFuture = "ongoing-request=\"false\", expiry-date=\"Fri, 02 Jan 2099 15:04:05 GMT\"";
// The restore expiry lies well before the run, so the restore counts as expired.
const std::string kPast = "ongoing-request=\"false\", expiry-date=\"Mon, 02 Jan 2006 15:04:05 GMT\"";

std::string Bytes(size_t n) {
  // Deterministic content, so each part read can be compared with a substring of the same string.
  std::string s(n, '\0');
  // 7 shares no factor with 26, so the letters run through all 26 with period 26; index 1 gives
  // 'H'.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('A' + i * 7 % 26);
  return s;
}

// Through the factory, so each store's source type reaches its adapter.
int32_t SourceTypeOf(ObjectStoreKind kind) {
  // Every ObjectStoreKind has a case, so the trailing return 0 is reached only for a value outside
  // the three.
  switch (kind) {
    case ObjectStoreKind::kCos:
      return MigrateFromCOSToYOT;
    case ObjectStoreKind::kObs:
      return MigrateFromOBSToYOT;
    case ObjectStoreKind::kKs3:
      return MigrateFromKS3ToYOT;
  }
  return 0;
}

// The task is taken by non-const reference because construction can rewrite it, as ObjectSize is
// rewritten in the COS test.
platform::Result<std::unique_ptr<DataSource>> NewStoreSource(ObjectStoreKind kind, common::TaskInfo& task) {
  switch (kind) {
    case ObjectStoreKind::kCos:
      return NewCosDataSource(task, 1);
    case ObjectStoreKind::kObs:
      return NewObsDataSource(task, 1);
    case ObjectStoreKind::kKs3:
      return NewKs3DataSource(task, 1);
  }
  return platform::Fail("no such store");
}

// Counts requests whose target contains "?acl", that is, the ACL reads the adapter made against
// the store.
int AclRequests(const FakeObjectStore& store) {
  int n = 0;
  // The bool from the comparison adds 0 or 1 to the count.
  for (const auto& r : store.Requests()) n += r.target.find("?acl") != std::string::npos;
  return n;
}

class StoreAdapters : public ::testing::Test {
 protected:
  // EnsureWorkerGlobals runs once for the whole suite, before any adapter is built.
  static void SetUpTestSuite() { testing::EnsureWorkerGlobals(); }
  // Each test's store stops when the test ends, so idle connections to it are closed before the
  // next test.
  void TearDown() override { DefaultTransport().CloseIdleConnections(); }

  // Builds a task with the fixed keys and key; size is the listed object size, and the secret is
  // overridden only by the wrong-key test.
  common::TaskInfo Task(const FakeObjectStore& store, int32_t type, int64_t size, std::string secret = kSk) {
    return SourceTask(type, kAk, secret, store.Endpoint(), kBucket, kKey, size);
  }
};

TEST_F(StoreAdapters, CosHeadsReadsEveryPartAndSizesObjectsListedAsOne) {
  FakeObjectStore store(ObjectStoreKind::kCos, kAk, kSk, kBucket);
  ASSERT_TRUE(store.Start().has_value());
  const std::string object = Bytes(2500);
  // The headers are given as the store should answer them to a HEAD; Last-Modified is expected
  // back verbatim.
  store.Put(kKey, FakeObject{.data = object,
                             .headers = {{"Content-Type", "image/jpeg"},
                                         {"Cache-Control", "max-age=9"},
                                         {"Last-Modified", "Wed, 11 May 2022 06:25:19 GMT"},
                                         {"X-Cos-Meta-Owner", "alice"},
                                         {"X-Cos-Storage-Class", "MAZ_STANDARD_IA"}}});
  // Listed size 1 is replaced by the 2500 bytes the HEAD reports, while 2500 and 7 are kept as
  // listed, even though 7 is not the real size.
  for (int64_t listed : {int64_t{1}, int64_t{2500}, int64_t{7}}) {
    common::TaskInfo task = Task(store, MigrateFromCOSToYOT, listed);
    task.SrcStorageClass = "STANDARD";
    auto source = NewCosDataSource(task, 1);
    ASSERT_TRUE(source.has_value()) << source.error().Message();
    // The constructor wrote the size into the task: listed 1 becomes 2500, listed 7 stays 7.
    EXPECT_EQ(task.ObjectSize, listed == 1 ? 2500 : listed);
    const SourceMeta meta = (*source)->getMeta();
    EXPECT_EQ(meta.storageClass, "STANDARD");  // the task's class
    // The header's MAZ_STANDARD_IA maps to STANDARD_IA through the COS table.
    EXPECT_EQ(meta.args->StorageClass, "STANDARD_IA");
    EXPECT_EQ(meta.args->ContentLength, 2500);
    EXPECT_EQ(meta.args->ContentType, "image/jpeg");
    EXPECT_EQ(meta.args->CacheControl, "max-age=9");
    EXPECT_TRUE(meta.args->UserMeta.empty());
    EXPECT_EQ((*source)->getLastModified(), "Wed, 11 May 2022 06:25:19 GMT");
    // Reads are checked once, for the task whose size was replaced by the real one.
    if (listed == 1) {
      // 1024-byte parts: 2500 = 2 × 1024 + 452, so the plan has two full parts and a 452-byte
      // tail.
      testing::ExpectEveryPart(**source, object, 1024);
      auto whole = (*source)->getBodyStream(Whole(2500));
      ASSERT_TRUE(whole.has_value()) << whole.error().Message();
      EXPECT_EQ(BodyText(*whole), object);
    }
  }
  // No task asked for SAME_AS_SOURCE, so no ACL request was made.
  EXPECT_EQ(AclRequests(store), 0);
}

TEST_F(StoreAdapters, CosArchivedClassesByTaskAndByHeader) {
  FakeObjectStore store(ObjectStoreKind::kCos, kAk, kSk, kBucket);
  ASSERT_TRUE(store.Start().has_value());
  store.Put(kKey,
            FakeObject{.data = "x", .headers = {{"X-Cos-Storage-Class", "DEEP_ARCHIVE"}, {"X-Cos-Restore", kFuture}}});
  store.Put("old", FakeObject{.data = "x", .headers = {{"X-Cos-Storage-Class", "ARCHIVE"}, {"X-Cos-Restore", kPast}}});
  common::TaskInfo task = Task(store, MigrateFromCOSToYOT, 1);
  // With DEEP_ARCHIVE as the task's class, the COS adapter refuses before any request, so the
  // store must have recorded none.
  task.SrcStorageClass = "DEEP_ARCHIVE";
  auto refused = NewCosDataSource(task, 1);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Message(), "no need head, source storage class: DEEP_ARCHIVE not support");
  EXPECT_TRUE(store.Requests().empty());

  // With STANDARD in the task, the class from the HEAD decides: DEEP_ARCHIVE with a valid restore
  // maps to ARCHIVE.
  task.SrcStorageClass = "STANDARD";
  auto restored = NewCosDataSource(task, 1);
  ASSERT_TRUE(restored.has_value()) << restored.error().Message();
  EXPECT_EQ((*restored)->getMeta().args->StorageClass, "ARCHIVE");

  // The same task pointed at "old" passes the task-class check but is refused after the HEAD,
  // because its restore has expired.
  task.SrcObjectName = "old";
  auto expired = NewCosDataSource(task, 1);
  ASSERT_FALSE(expired.has_value());
  EXPECT_EQ(expired.error().Message(),
            "source storage class: ARCHIVE not allow download, it must be retrieved after thawing");
}

TEST_F(StoreAdapters, CosAndKs3TakeOnlyTheAllUsersGroupOverAsPublicRead) {
  struct Case {
    ObjectStoreKind kind;
    int32_t type;
    std::string groupUri;
  };
  // Each case pairs a store kind and its source type with that store's own AllUsers group URI.
  for (const Case& c :
       {Case{ObjectStoreKind::kCos, MigrateFromCOSToYOT, std::string(sourcesdk::cos::kAllUsersGroupUri)},
        Case{ObjectStoreKind::kKs3, MigrateFromKS3ToYOT, std::string(sourcesdk::ks3::kAllUsersGroupUri)}}) {
    SCOPED_TRACE(c.type);
    FakeObjectStore store(c.kind, kAk, kSk, kBucket);
    ASSERT_TRUE(store.Start().has_value());
    // Every object gets this owner grant, so only the second grant decides the canned ACL.
    const FakeGrant owner{.type = "CanonicalUser", .id = "o", .display_name = "me", .permission = "FULL_CONTROL"};
    store.Put("public",
              FakeObject{.data = "p", .grants = {owner, {.type = "Group", .uri = c.groupUri, .permission = "READ"}}});
    // A CanonicalUser READ grant with neither id nor name does not make the object public.
    store.Put("anonymous-user",
              FakeObject{.data = "p", .grants = {owner, {.type = "CanonicalUser", .permission = "READ"}}});
    store.Put("private", FakeObject{.data = "p", .grants = {owner}});
    for (const auto& [key, want] : std::vector<std::pair<std::string, std::string>>{
             {"public", "public-read"}, {"anonymous-user", "private"}, {"private", "private"}}) {
      common::TaskInfo task = Task(store, c.type, 1);
      task.SrcObjectName = key;
      task.SrcStorageClass = "STANDARD";
      task.DstACL = "SAME_AS_SOURCE";
      auto source = NewStoreSource(c.kind, task);
      ASSERT_TRUE(source.has_value()) << source.error().Message();
      EXPECT_EQ((*source)->getMeta().args->CannedAcl, want) << key;
    }
    // Each SAME_AS_SOURCE construction made exactly one ACL request: three keys, three requests.
    EXPECT_EQ(AclRequests(store), 3);

    common::TaskInfo task = Task(store, c.type, 1);
    task.SrcObjectName = "public";
    task.SrcStorageClass = "STANDARD";
    // With DstACL "private" the ACL is not read: CannedAcl stays empty even for the public object
    // and the request count stays at 3.
    task.DstACL = "private";
    auto untouched = NewStoreSource(c.kind, task);
    ASSERT_TRUE(untouched.has_value());
    EXPECT_EQ((*untouched)->getMeta().args->CannedAcl, "");
    EXPECT_EQ(AclRequests(store), 3);
  }
}

// Part uploaders of one transfer read through one adapter at once.
TEST_F(StoreAdapters, ConcurrentPartReads) {
  FakeObjectStore store(ObjectStoreKind::kKs3, kAk, kSk, kBucket);
  ASSERT_TRUE(store.Start().has_value());
  // 8000 bytes split into eight 1000-byte parts, one per thread.
  const std::string object = Bytes(8000);
  store.Put(kKey, FakeObject{.data = object});
  common::TaskInfo task = Task(store, MigrateFromKS3ToYOT, 8000);
  task.SrcStorageClass = "STANDARD";
  auto source = NewKs3DataSource(task, 1);
  ASSERT_TRUE(source.has_value()) << source.error().Message();
  // Each thread writes only its own slot, so no lock is needed; a failed read leaves its slot
  // empty and fails the comparison.
  std::vector<std::string> parts(8);
  std::vector<std::thread> readers;
  for (int i = 0; i < 8; ++i) {
    // i is captured by value so each thread keeps its own index; everything else is shared by
    // reference.
    readers.emplace_back([&, i] {
      auto body = (*source)->getBodyStream(Part(i * 1000, i * 1000 + 999));
      if (body) parts[i] = BodyText(*body);
    });
  }
  // All threads are joined before parts is read.
  for (auto& r : readers) r.join();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(parts[i], object.substr(i * 1000, 1000)) << i;
}

// An error answer to the ACL request fails the construction instead of reading as "private".
TEST_F(StoreAdapters, AnAclErrorAnswerFailsTheSource) {
  for (ObjectStoreKind kind : {ObjectStoreKind::kCos, ObjectStoreKind::kKs3}) {
    FakeObjectStore store(kind, kAk, kSk, kBucket);
    ASSERT_TRUE(store.Start().has_value());
    store.Put(kKey, FakeObject{.data = "x"});
    // The store answers the ACL request with 403.
    store.SetAclErrorStatus(403);
    common::TaskInfo task = Task(store, SourceTypeOf(kind), 1);
    task.SrcStorageClass = "STANDARD";
    // SAME_AS_SOURCE is what triggers the ACL request that fails.
    task.DstACL = "SAME_AS_SOURCE";
    auto source = NewStoreSource(kind, task);
    ASSERT_FALSE(source.has_value());
    // The message carries the error prefix and the service's AccessDenied code, but not the
    // secret.
    EXPECT_TRUE(source.error().Message().starts_with("set object acl error: ")) << source.error().Message();
    EXPECT_NE(source.error().Message().find("AccessDenied"), std::string::npos) << source.error().Message();
    EXPECT_EQ(source.error().Message().find(kSk), std::string::npos);
  }
}

TEST_F(StoreAdapters, Ks3ClassComesFromTheTask) {
  FakeObjectStore store(ObjectStoreKind::kKs3, kAk, kSk, kBucket);
  ASSERT_TRUE(store.Start().has_value());
  const std::string object = Bytes(3000);
  // The header says STANDARD with a valid restore, yet the mapped class follows the task's class,
  // as the cases below show.
  store.Put(kKey, FakeObject{.data = object,
                             .headers = {{"x-kss-storage-class", "STANDARD"},
                                         {"x-kss-restore", kFuture},
                                         {"Last-Modified", "Wed, 11 May 2022 06:25:19 GMT"}}});
  struct Case {
    std::string taskClass;
    std::string want;
  };
  // The task's ARCHIVE maps to COLD, and STANDARD_IA to itself. An empty class and COLD, which the
  // KS3 table lacks, are refused with the not-support text.
  for (const Case& c :
       {Case{"ARCHIVE", "COLD"}, Case{"STANDARD_IA", "STANDARD_IA"}, Case{"", "source storage class:  not support"},
        Case{"COLD", "source storage class: COLD not support"}}) {
    common::TaskInfo task = Task(store, MigrateFromKS3ToYOT, 3000);
    task.SrcStorageClass = c.taskClass;
    auto source = NewKs3DataSource(task, 1);
    EXPECT_EQ(source.has_value() ? (*source)->getMeta().args->StorageClass : source.error().Message(), c.want);
    // A refused construction has no source to read, so the rest of the checks apply only to
    // accepted classes.
    if (!source) continue;
    EXPECT_EQ((*source)->getMeta().storageClass, c.taskClass);
    EXPECT_EQ((*source)->getLastModified(), "Wed, 11 May 2022 06:25:19 GMT");
    // 3000 bytes in three 1000-byte parts.
    testing::ExpectEveryPart(**source, object, 1000);
  }
}

TEST_F(StoreAdapters, ObsRestoreDatesAndReads) {
  FakeObjectStore store(ObjectStoreKind::kObs, kAk, kSk, kBucket);
  ASSERT_TRUE(store.Start().has_value());
  const std::string object = Bytes(1500);
  // The restore header's day "2" has one digit, so this read goes through the OBS day padding
  // before the restore is judged.
  store.Put(kKey, FakeObject{.data = object,
                             .headers = {{"x-obs-storage-class", "COLD"},
                                         {"x-obs-restore",
                                          "ongoing-request=\"false\", expiry-date=\"Fri, 2 Jan 2099 15:04:05 GMT\""},
                                         {"content-disposition", "attachment"},
                                         {"x-obs-meta-owner", "alice"}}});
  store.Put("warm", FakeObject{.data = "w", .headers = {{"x-obs-storage-class", "WARM"}}});
  store.Put("frozen", FakeObject{.data = "w", .headers = {{"x-obs-storage-class", "COLD"}}});

  // The task sets no SrcStorageClass, yet storageClass below reads COLD from the store's header.
  common::TaskInfo task = Task(store, MigrateFromOBSToYOT, 1500);
  auto source = NewObsDataSource(task, 1);
  ASSERT_TRUE(source.has_value()) << source.error().Message();
  EXPECT_EQ((*source)->getMeta().storageClass, "COLD");
  EXPECT_EQ((*source)->getMeta().args->StorageClass, "COLD");
  EXPECT_EQ((*source)->getMeta().args->ContentDisposition, "attachment");
  // The listed size of 1500 matches the object and is kept as listed.
  EXPECT_EQ(task.ObjectSize, 1500);
  // 700-byte parts: 1500 = 2 × 700 + 100.
  testing::ExpectEveryPart(**source, object, 700);

  task.SrcObjectName = "warm";
  auto warm = NewObsDataSource(task, 1);
  ASSERT_TRUE(warm.has_value());
  // WARM maps to STANDARD_IA in the OBS table.
  EXPECT_EQ((*warm)->getMeta().args->StorageClass, "STANDARD_IA");
  task.SrcObjectName = "frozen";
  // COLD with no restore header counts as not thawed and is refused.
  auto frozen = NewObsDataSource(task, 1);
  ASSERT_FALSE(frozen.has_value());
  EXPECT_EQ(frozen.error().Message(),
            "source storage class: COLD not allow download, it must be retrieved after thawing");
}

// A source that ignores Range must fail the part instead of filling it from offset 0; an
// answer whose length is not the part's fails the 3-way check.
TEST_F(StoreAdapters, PartsThatAreNotTheRangeAskedForFail) {
  for (ObjectStoreKind kind : {ObjectStoreKind::kCos, ObjectStoreKind::kObs, ObjectStoreKind::kKs3}) {
    FakeObjectStore store(kind, kAk, kSk, kBucket);
    ASSERT_TRUE(store.Start().has_value());
    const std::string object = Bytes(2000);
    store.Put(kKey, FakeObject{.data = object});
    common::TaskInfo task = Task(store, SourceTypeOf(kind), 2000);
    task.SrcStorageClass = "STANDARD";
    auto source = NewStoreSource(kind, task);
    ASSERT_TRUE(source.has_value()) << source.error().Message();
    // Range is ignored only after construction, so the HEAD made while building the source is not
    // affected.
    store.SetIgnoreRange(true);
    // The store answers the whole 2000 bytes to a request for bytes 0-999, which the range check
    // refuses, and the error names the Range it sent.
    auto part = (*source)->getBodyStream(Part(0, 999));
    ASSERT_FALSE(part.has_value());
    EXPECT_NE(part.error().Message().find("did not answer the range bytes=0-999"), std::string::npos);
    // A whole-object read sends no Range, so it passes even while the store ignores Range.
    auto whole = (*source)->getBodyStream(Whole(2000));
    ASSERT_TRUE(whole.has_value()) << whole.error().Message();
    auto asked = Whole(2000);
    asked.contentLength = 1999;  // the execution expected another length than the source declares
    auto mismatch = (*source)->getBodyStream(asked);
    ASSERT_FALSE(mismatch.has_value());
    EXPECT_EQ(mismatch.error().Message(),
              "get body stream size: 1999 not match the actual content length: 1999, or content_length: 2000");
  }
}

TEST_F(StoreAdapters, WrongKeysAreRefusedWithoutSecretsInTheText) {
  for (ObjectStoreKind kind : {ObjectStoreKind::kCos, ObjectStoreKind::kObs, ObjectStoreKind::kKs3}) {
    FakeObjectStore store(kind, kAk, kSk, kBucket);
    ASSERT_TRUE(store.Start().has_value());
    store.Put(kKey, FakeObject{.data = "x"});
    const std::string wrong = "Wrong/Secret+Key";
    // Only the secret differs from the store's, so the signature check alone causes the refusal.
    common::TaskInfo task = Task(store, SourceTypeOf(kind), 1, wrong);
    task.SrcStorageClass = "STANDARD";
    auto source = NewStoreSource(kind, task);
    ASSERT_FALSE(source.has_value());
    // The refusal must carry the store's HTTP status, not just a message.
    ASSERT_TRUE(source.error().ServiceFields().has_value()) << source.error().Message();
    EXPECT_EQ(source.error().ServiceFields()->status_code, 403);
    EXPECT_EQ(source.error().Message().find(wrong), std::string::npos);
    // The access key, not only the wrong secret, is kept out of the error text.
    EXPECT_EQ(source.error().Message().find(kAk), std::string::npos) << source.error().Message();
    // The refused construction made exactly one request, and the store marked its signature as
    // wrong.
    ASSERT_EQ(store.Requests().size(), 1u);
    EXPECT_FALSE(store.Requests()[0].signature_ok);
  }
}

TEST_F(StoreAdapters, ClientsAreCachedPerKeysAndEndpoint) {
  // a and b have identical tuples and share one client. c differs only by the missing scheme and
  // gets its own, so the endpoint is keyed as written; d differs by secret.
  auto a = getKs3Client("ak", "sk", "https://ks3-cn-hk-1.ksyuncs.com");
  auto b = getKs3Client("ak", "sk", "https://ks3-cn-hk-1.ksyuncs.com");
  auto c = getKs3Client("ak", "sk", "ks3-cn-hk-1.ksyuncs.com");
  auto d = getKs3Client("ak", "sk2", "https://ks3-cn-hk-1.ksyuncs.com");
  ASSERT_TRUE(a && b && c && d);
  EXPECT_EQ(a->get(), b->get());
  EXPECT_NE(a->get(), c->get());
  EXPECT_NE(a->get(), d->get());
  // S3 clients are also keyed by region and endpoint: a different port or a different region each
  // gives a new client.
  auto s3a = getS3Client("ak", "sk", "us-east-1", "http://127.0.0.1:1");
  auto s3b = getS3Client("ak", "sk", "us-east-1", "http://127.0.0.1:2");
  auto s3c = getS3Client("ak", "sk", "eu-west-1", "http://127.0.0.1:1");
  ASSERT_TRUE(s3a && s3b && s3c);
  EXPECT_NE(s3a->get(), s3b->get());
  EXPECT_NE(s3a->get(), s3c->get());
  // A later call with the same tuple returns the client already cached.
  EXPECT_EQ(s3a->get(), getS3Client("ak", "sk", "us-east-1", "http://127.0.0.1:1")->get());

  // The ftp scheme is refused while the client is built, so the error carries the endpoint-parse
  // prefix.
  auto bad = getCosClient("ak", "sk", "ftp://bucket.cos.test");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().Message().starts_with("parse source endpoint error: ")) << bad.error().Message();
  // A failed build leaves nothing in the cache under its key, so a later call builds again instead
  // of reusing a failure.
  EXPECT_EQ(ClientMaps().Load<sourcesdk::cos::Client>(ClientCacheKey("cos", {"ak", "sk", "ftp://bucket.cos.test"})),
            nullptr);
}

}  // namespace
}  // namespace worker
