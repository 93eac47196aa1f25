// The yot and yot share adapters against the fake yot store, which verifies every signature.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "adapter_testing.h"
#include "mig_worker/codes/tables.h"
#include "mig_worker/sources/client_cache.h"
#include "mig_worker/sources/source_clients.h"
#include "mig_worker/sources/yot_source.h"
#include "mig_worker/sources/yotshare_source.h"
#include "tests/fakes/yot/fake_yot_store.h"
#include "tests/mig_worker/sources/adapters/source_secrets.h"

namespace worker {
namespace {

using testing::BodyText;
using testing::SourceTask;
using testing::Whole;

// Access and secret keys the fake store accepts for plain yot requests; every yot→yot task in this
// file signs with them.
constexpr const char* kAk = "yot-src-ak";
constexpr const char* kSk = "yot-src-sk";
constexpr const char* kToken = "session-token-1";
// The call runs once while this file's globals are initialized, before any test, and pairs each
// label with a value that is also used as a credential or token below; the bool is kept only to
// force that call.
[[maybe_unused]] const bool kSecretsScanned = testing::ScanWorkerLogsFor({{"yot access key", kAk},
                                                         {"yot secret key", kSk},
                                                         {"share access key", "share-ak"},
                                                         {"share secret key", "share-sk"},
                                                         {"session token", kToken},
                                                         {"wrong session token", "another-token"}});
constexpr const char* kBucket = "src";

// Builds a fake stored object whose content type, cache control and modification seconds are
// fixed, so tests can read those exact values back through getMeta; by default it is a STANDARD,
// private object with no restore record.
fakes::StoredObject Stored(std::string data, std::string storageClass = "STANDARD", std::string restore = "",
                           std::string acl = "private") {
  fakes::StoredObject o;
  o.data = std::make_shared<const std::string>(std::move(data));
  o.content_type = "text/plain";
  o.cache_control = "no-cache";
  o.storage_class = std::move(storageClass);
  o.restore = std::move(restore);
  o.acl = std::move(acl);
  // getLastModified turns these seconds into the HTTP date text that the first test expects.
  o.last_modified = 1652250319;
  return o;
}

// Starts a fresh fake store for each test with two credential sets: a plain key pair for the yot
// source, and a share key pair that the fake accepts only together with kToken.
class YotAdapters : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::EnsureWorkerGlobals(); }
  void SetUp() override {
    // ASSERT inside SetUp ends the test here if the fake cannot start, so no test runs against a
    // dead endpoint.
    ASSERT_TRUE(store_.Start().has_value());
    store_.AddCredentials(kAk, kSk);
    store_.AddCredentials("share-ak", "share-sk", kToken);
    store_.AddBucket(kBucket);
  }
  // A yot→yot migration task aimed at the fake's endpoint and bucket; size is the listed size,
  // which the yot source replaces with the HEAD length.
  common::TaskInfo Task(const std::string& key, int64_t size) {
    return SourceTask(MigrateFromYOTToYOT, kAk, kSk, store_.Endpoint(), kBucket, key, size);
  }
  // A share task carrying a session token; kToken matches the credentials from SetUp, and callers
  // pass another or an empty token to see a refusal.
  common::TaskInfo ShareTask(const std::string& key, int64_t size, const std::string& token = kToken) {
    common::TaskInfo t =
        SourceTask(MigrateFromYOTSHAREToYOT, "share-ak", "share-sk", store_.Endpoint(), kBucket, key, size);
    t.SrcStorageClass = "STANDARD";
    t.SrcStsToken = token;
    return t;
  }

  fakes::FakeYotStore store_;
};

// A 5000-byte object stored as MAZ_STANDARD_IA under a task listed at size 1: the build overwrites
// task.ObjectSize with 5000. meta.storageClass keeps the task's own label, while
// args->StorageClass is the store's class mapped to STANDARD_IA. CannedAcl stays empty because
// DstACL is not SAME_AS_SOURCE.
TEST_F(YotAdapters, HeadsTakesTheMetadataLengthAndReadsEveryPart) {
  std::string object(5000, 'y');
  // Bytes cycle through 23 letters, and 23 does not divide 2048, so a part read at the wrong
  // offset would not match.
  for (size_t i = 0; i < object.size(); ++i) object[i] = static_cast<char>('a' + i % 23);
  store_.PutObject(kBucket, "dir/a b.txt", Stored(object, "MAZ_STANDARD_IA"));
  common::TaskInfo task = Task("dir/a b.txt", 1);
  task.SrcStorageClass = "label";
  auto source = NewYotDataSource(task, 7);
  ASSERT_TRUE(source.has_value()) << source.error().Message();
  EXPECT_EQ(task.ObjectSize, 5000);
  const SourceMeta meta = (*source)->getMeta();
  EXPECT_EQ(meta.storageClass, "label");
  EXPECT_EQ(meta.args->StorageClass, "STANDARD_IA");
  EXPECT_EQ(meta.args->ContentLength, 5000);
  EXPECT_EQ(meta.args->ContentType, "text/plain");
  EXPECT_EQ(meta.args->CacheControl, "no-cache");
  EXPECT_EQ(meta.args->CannedAcl, "");
  EXPECT_EQ((*source)->getLastModified(), "Wed, 11 May 2022 06:25:19 GMT");
  // With a 2048-byte part size, 5000 bytes make two full parts and a 904-byte tail.
  testing::ExpectEveryPart(**source, object, 2048);
  auto whole = (*source)->getBodyStream(Whole(5000));
  ASSERT_TRUE(whole.has_value()) << whole.error().Message();
  EXPECT_EQ(BodyText(*whole), object);
  // A requested size one byte short of the object's length is refused, not cut; the message is
  // compared in full.
  auto shorter = (*source)->getBodyStream(Whole(4999));
  ASSERT_FALSE(shorter.has_value());
  EXPECT_EQ(shorter.error().Message(),
            "get body stream size: 4999 not match the actual content length: 4999, or content_length: 5000");
}

// An ARCHIVE object is readable only when its restore record says done and the expiry is still
// ahead. An expired or running restore gives the thawing error, and DEEP_COLD is refused whatever
// its record says.
TEST_F(YotAdapters, ArchivedObjectsNeedAFinishedRestore) {
  store_.PutObject(kBucket, "restored",
                   Stored("r", "ARCHIVE", "ongoing-request=\"false\", expiry-date=\"Fri, 02 Jan 2099 15:04:05 GMT\""));
  store_.PutObject(kBucket, "expired",
                   Stored("r", "ARCHIVE", "ongoing-request=\"false\", expiry-date=\"Mon, 02 Jan 2006 15:04:05 GMT\""));
  store_.PutObject(kBucket, "restoring", Stored("r", "ARCHIVE", "ongoing-request=\"true\""));
  store_.PutObject(kBucket, "deep", Stored("r", "DEEP_COLD"));
  const std::string thawing = "source storage class: ARCHIVE not allow download, it must be retrieved after thawing";
  for (const auto& [key, want] :
       std::vector<std::pair<std::string, std::string>>{{"restored", "ARCHIVE"},
                                                        {"expired", thawing},
                                                        {"restoring", thawing},
                                                        {"deep", "source storage class: DEEP_COLD not support"}}) {
    common::TaskInfo task = Task(key, 1);
    auto source = NewYotDataSource(task, 1);
    // Compares either the built source's storage class or the build error with want, so one table
    // covers both success and refusal.
    EXPECT_EQ(source.has_value() ? (*source)->getMeta().args->StorageClass : source.error().Message(), want) << key;
  }
}

// With DstACL SAME_AS_SOURCE, public-read-write is narrowed to public-read and private stays
// private. With any other DstACL, no request asks for the object's ACL at all.
TEST_F(YotAdapters, AclTakeover) {
  store_.PutObject(kBucket, "public", Stored("p", "STANDARD", "", "public-read"));
  store_.PutObject(kBucket, "public-rw", Stored("p", "STANDARD", "", "public-read-write"));
  store_.PutObject(kBucket, "private", Stored("p"));
  for (const auto& [key, want] : std::vector<std::pair<std::string, std::string>>{
           {"public", "public-read"}, {"public-rw", "public-read"}, {"private", "private"}}) {
    common::TaskInfo task = Task(key, 1);
    task.DstACL = "SAME_AS_SOURCE";
    auto source = NewYotDataSource(task, 1);
    ASSERT_TRUE(source.has_value()) << source.error().Message();
    EXPECT_EQ((*source)->getMeta().args->CannedAcl, want) << key;
  }
  // Clears the log so that only the requests of the next build are checked for an acl parameter.
  store_.ClearRequests();
  common::TaskInfo task = Task("public", 1);
  task.DstACL = "STANDARD";
  ASSERT_TRUE(NewYotDataSource(task, 1).has_value());
  for (const auto& r : store_.Requests()) EXPECT_FALSE(r.HasParam("acl")) << r.target;
}

// A 404 ObjectAclNotExists on the ACL request is taken as "no ACL" and leaves CannedAcl empty. A
// 403 on the same request fails the whole build with the "set object acl error" prefix.
TEST_F(YotAdapters, AnObjectWithoutAclOfItsOwnSendsNoCannedAcl) {
  store_.PutObject(kBucket, "no-acl", Stored("p"));
  store_.AddFault(fakes::Fault::Status(404, "ObjectAclNotExists").OnParam("acl"));
  common::TaskInfo task = Task("no-acl", 1);
  task.DstACL = "SAME_AS_SOURCE";
  auto source = NewYotDataSource(task, 1);
  ASSERT_TRUE(source.has_value()) << source.error().Message();
  EXPECT_EQ((*source)->getMeta().args->CannedAcl, "");

  store_.AddFault(fakes::Fault::Status(403, "AccessDenied").OnParam("acl"));
  auto refused = NewYotDataSource(task, 1);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().Message().starts_with("set object acl error: ")) << refused.error().Message();
}

TEST_F(YotAdapters, AStreamEndingEarlyFailsTheRead) {
  store_.PutObject(kBucket, "cut", Stored(std::string(4000, 'c')));
  common::TaskInfo task = Task("cut", 1);
  auto source = NewYotDataSource(task, 1);
  ASSERT_TRUE(source.has_value()) << source.error().Message();
  // The fault is added after the build and limited to GET, so the HEAD succeeds and only the body
  // read is cut, at 1000 of 4000 bytes.
  store_.AddFault(fakes::Fault::TruncateBody(1000).OnMethod("GET"));
  auto body = (*source)->getBodyStream(Whole(4000));
  ASSERT_FALSE(body.has_value());
  EXPECT_TRUE(body.error().Message().starts_with("init bodyStream error: ")) << body.error().Message();
}

// Unlike the yot source, the share source keeps the listed size (12, then 99) instead of replacing
// it. A token the fake does not know is refused without echoing that token.
TEST_F(YotAdapters, ShareSourceSignsWithTheSessionTokenAndKeepsTheListedSize) {
  store_.PutObject(kBucket, "shared", Stored("shared bytes"));
  common::TaskInfo task = ShareTask("shared", 12);
  auto source = NewYotShareDataSource(task, 3);
  ASSERT_TRUE(source.has_value()) << source.error().Message();
  EXPECT_EQ(task.ObjectSize, 12);
  auto body = (*source)->getBodyStream(Whole(12));
  ASSERT_TRUE(body.has_value()) << body.error().Message();
  EXPECT_EQ(BodyText(*body), "shared bytes");

  common::TaskInfo listedOther = ShareTask("shared", 99);
  ASSERT_TRUE(NewYotShareDataSource(listedOther, 3).has_value());
  EXPECT_EQ(listedOther.ObjectSize, 99);

  common::TaskInfo wrongToken = ShareTask("shared", 12, "another-token");
  auto refused = NewYotShareDataSource(wrongToken, 3);
  ASSERT_FALSE(refused.has_value());
  // The token must not appear in the error text.
  EXPECT_EQ(refused.error().Message().find("another-token"), std::string::npos) << refused.error().Message();
}

// The cache key takes in the token and the endpoint: the same key pair with t1 and t2 gives two
// clients, another endpoint gives a third, and repeating the first arguments returns the same
// pointer.
TEST_F(YotAdapters, ShareClientsAreCachedPerTokenAndAFailedBuildCachesNothing) {
  auto a = getYotShareClient("ak", "sk", "t1", store_.Endpoint());
  auto b = getYotShareClient("ak", "sk", "t2", store_.Endpoint());
  auto c = getYotShareClient("ak", "sk", "t1", "127.0.0.1:1");
  ASSERT_TRUE(a && b && c);
  EXPECT_NE(a->get(), b->get());
  EXPECT_NE(a->get(), c->get());
  EXPECT_EQ(a->get(), getYotShareClient("ak", "sk", "t1", store_.Endpoint())->get());

  // An empty token fails the build before any request reaches the store, and no client is left in
  // the cache under the key built from those arguments.
  common::TaskInfo task = ShareTask("shared", 1, "");
  auto refused = NewYotShareDataSource(task, 1);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(
      ClientMaps().Load<nuv::yot::Client>(ClientCacheKey("yotshare", {"share-ak", "share-sk", "", store_.Endpoint()})),
      nullptr);
  EXPECT_TRUE(store_.Requests().empty());
}

}  // namespace
}  // namespace worker
