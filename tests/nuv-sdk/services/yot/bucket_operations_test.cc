/*
 * Tests the yot client's bucket-level calls against the fixture's in-process fake store: object
 * and version listing, paging by markers, bucket location and listing, bucket creation and
 * deletion, existence and namespace checks, and share links. Each test calls a client, then checks
 * both the parsed result and the requests the store recorded, so it clears or reads that log at
 * set points. The expectations rely on the four objects SetUp puts in bucket "b".
 */
#include <chrono>

#include "nuv-sdk/services/yot/client.h"
#include "tests/nuv-sdk/services/yot/yot_fixture.h"

namespace nuv::yot {
namespace {

using fakes::Fault;

// Keys of a page's Contents in the order the page lists them, so a whole page compares against one
// vector.
std::vector<std::string> KeysOf(const api::ListObjectsResult& page) {
  std::vector<std::string> keys;
  for (const auto& object : page.Contents) keys.push_back(object.Key);
  return keys;
}

// Common prefixes of a page in order; this is empty when no delimiter grouped any keys.
std::vector<std::string> PrefixesOf(const api::ListObjectsResult& page) {
  std::vector<std::string> prefixes;
  for (const auto& prefix : page.CommonPrefixes) prefixes.push_back(prefix.Prefix);
  return prefixes;
}

class BucketOperationsTest : public YotStoreTest {
 protected:
  void SetUp() override {
    YotStoreTest::SetUp();
    // Two keys sit under "a/", one under "b/" and one at top level, so a "/" delimiter yields
    // prefixes a/ and b/ plus key c. Each body is its own key, so "a/1" is 3 bytes long.
    for (const char* key : {"a/1", "a/2", "b/x", "c"}) {
      fakes::StoredObject object;
      object.data = std::make_shared<const std::string>(key);
      store_.PutObject("b", key, object);
    }
  }
};

// Judging by the expected queries, the positional ListObjectsArgs fields are delimiter, marker,
// max keys, prefix and version marker.
TEST_F(BucketOperationsTest, ListsObjectsWithTheQueryItsArgumentsGive) {
  struct Case {
    const char* name;
    std::optional<api::ListObjectsArgs> args;
    fakes::QueryParams want_query;
    std::vector<std::string> want_keys;
    std::vector<std::string> want_prefixes;
    bool want_truncated;
  };
  // With max keys 2, the first two keys come back and the page is truncated because two remain. A
  // max of 0 still sends 1000, as with no args. Prefix "a/" with marker "a/1" leaves only "a/2".
  const std::vector<Case> cases = {
      {"no args", std::nullopt, {{"maxKeys", "1000"}}, {"a/1", "a/2", "b/x", "c"}, {}, false},
      {"max keys", api::ListObjectsArgs{"", "", 2, "", ""}, {{"maxKeys", "2"}}, {"a/1", "a/2"}, {}, true},
      {"delimiter", api::ListObjectsArgs{"/", "", 0, "", ""},
       {{"delimiter", "/"}, {"maxKeys", "1000"}}, {"c"}, {"a/", "b/"}, false},
      {"prefix and marker", api::ListObjectsArgs{"", "a/1", 0, "a/", ""},
       {{"marker", "a/1"}, {"maxKeys", "1000"}, {"prefix", "a/"}}, {"a/2"}, {}, false},
  };
  for (const auto& c : cases) {
    // Clearing first makes at(0) this case's own request.
    store_.ClearRequests();
    auto page = client_->ListObjects("b", c.args ? &*c.args : nullptr);
    ASSERT_TRUE(page) << c.name << ": " << page.error().Message();
    const auto sent = store_.Requests().at(0);
    EXPECT_EQ(sent.method, "GET") << c.name;
    EXPECT_EQ(sent.path, "/b") << c.name;
    // The whole query map is compared, so any extra parameter fails the case.
    EXPECT_EQ(sent.query, c.want_query) << c.name;
    EXPECT_EQ(KeysOf(*page), c.want_keys) << c.name;
    EXPECT_EQ(PrefixesOf(*page), c.want_prefixes) << c.name;
    EXPECT_EQ(page->IsTruncated, c.want_truncated) << c.name;
    EXPECT_EQ(page->Name, "b");
  }

  // The same settings are passed as separate arguments: prefix "a/", max 0, empty marker and
  // delimiter "/". Both "a/" keys sit directly under the prefix, so no common prefix forms.
  auto simple = client_->SimpleListObjects("b", "a/", 0, "", "/");
  ASSERT_TRUE(simple);
  EXPECT_EQ(store_.Requests().back().Param("delimiter"), "/");
  EXPECT_EQ(PrefixesOf(*simple), std::vector<std::string>{});
  EXPECT_EQ(KeysOf(*simple), (std::vector<std::string>{"a/1", "a/2"}));
  const auto& first = simple->Contents.at(0);
  // This is the 3-byte body "a/1" that SetUp stored.
  EXPECT_EQ(first.Size, 3);
  EXPECT_EQ(first.ETag, store_.GetObject("b", "a/1")->etag);
  EXPECT_EQ(first.StorageClass, "STANDARD");
  EXPECT_EQ(first.Owner.Id, "fake-owner");
  EXPECT_FALSE(first.LastModified.empty());

  // A negative max is not refused locally. It goes out as "-1", and the store's 400 comes back as
  // a service error.
  api::ListObjectsArgs negative{"", "", -1, "", ""};
  auto refused = client_->ListObjects("b", &negative);
  ASSERT_FALSE(refused);
  EXPECT_EQ(store_.Requests().back().Param("maxKeys"), "-1");
  EXPECT_EQ(refused.error().ServiceFields()->status_code, 400);
}

// With one key per page, each page's NextMarker becomes the next Marker until a page is not
// truncated. The ten-page cap ends the loop if the marker never advances, and the key check then
// fails.
TEST_F(BucketOperationsTest, PagesThroughObjectsAndVersionsByTheirMarkers) {
  std::vector<std::string> keys;
  api::ListObjectsArgs args{"", "", 1, "", ""};
  for (int pages = 0; pages < 10; ++pages) {
    auto page = client_->ListObjects("b", &args);
    ASSERT_TRUE(page) << page.error().Message();
    for (const auto& key : KeysOf(*page)) keys.push_back(key);
    if (!page->IsTruncated) break;
    args.Marker = page->NextMarker;
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"a/1", "a/2", "b/x", "c"}));

  // A max of 3 against four objects makes the version page truncated. "v0" must travel as
  // versionIdMarker.
  api::ListObjectsArgs version_args{"", "", 3, "", "v0"};
  auto versions = client_->ListObjectVersions("b", &version_args);
  ASSERT_TRUE(versions) << versions.error().Message();
  const auto sent = store_.Requests().back();
  EXPECT_TRUE(sent.HasParam("versions"));
  // The versions flag is present yet absent from the target with "=", so it is sent bare.
  EXPECT_EQ(sent.target.find("versions="), std::string::npos) << sent.target;
  EXPECT_EQ(sent.Param("versionIdMarker"), "v0");
  EXPECT_TRUE(versions->IsTruncated);
  // Objects stored without a version id are listed with the string "null" as their id and as the
  // next version marker.
  EXPECT_EQ(versions->NextVersionidMarker, "null");
  EXPECT_EQ(versions->Contents.at(0).VersionId, "null");
  EXPECT_EQ(versions->Contents.at(0).IsLatest, 1);

  // The object listing never sends the version marker.
  auto plain = client_->ListObjects("b", &version_args);
  ASSERT_TRUE(plain);
  EXPECT_FALSE(store_.Requests().back().HasParam("versionIdMarker"));
  EXPECT_FALSE(store_.Requests().back().HasParam("versions"));
}

// GetBucketLocation goes to a bucket-and-region host. ListBuckets afterwards must use the plain
// region host, so the earlier bucket's host must not carry over.
TEST_F(BucketOperationsTest, ListsBucketsAtTheConfiguredEndpointWhateverBucketCameBefore) {
  // The fake store listens on a local port, which every expected host carries.
  const std::string port = std::to_string(store_.port());
  auto client = MakeClient(store_.ServiceEndpoint());
  auto location = client->GetBucketLocation("b");
  ASSERT_TRUE(location) << location.error().Message();
  EXPECT_EQ(*location, "bj");
  EXPECT_EQ(store_.Requests().back().host, "b.bj.nuvyot.com:" + port);
  EXPECT_TRUE(store_.Requests().back().HasParam("location"));

  auto buckets = client->ListBuckets();
  ASSERT_TRUE(buckets) << buckets.error().Message();
  const auto sent = store_.Requests().back();
  EXPECT_EQ(sent.host, "bj.nuvyot.com:" + port);
  EXPECT_EQ(sent.bucket, "");
  ASSERT_EQ(buckets->Buckets.size(), 1u);
  EXPECT_EQ(buckets->Buckets[0].Name, "b");
  EXPECT_EQ(buckets->Buckets[0].Location, "bj");
  EXPECT_FALSE(buckets->Buckets[0].CreationDate.empty());
  EXPECT_EQ(buckets->Owner.DisplayName, "fake-owner");
}

TEST_F(BucketOperationsTest, CreatesAndDeletesBuckets) {
  // With no args, no body is sent and the result is the path "/plain".
  auto bare = client_->PutBucket("plain");
  ASSERT_TRUE(bare) << bare.error().Message();
  EXPECT_EQ(*bare, "/plain");
  EXPECT_EQ(store_.Requests().back().body_size, 0);

  // Creating the same name twice is refused by the store with BucketAlreadyExists.
  auto again = client_->PutBucket("plain");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().ServiceFields()->code, "BucketAlreadyExists");

  struct Case {
    const char* bucket;
    api::PutBucketArgs args;
    std::string want_body;
    std::string want_tags;
  };
  // Default args send only enableMultiAz false. Full args add lccLocation and enableDedicated, and
  // the tags travel in the x-nuv-tag-list header, not the body. Empty tags send no header.
  const std::vector<Case> cases = {
      {"empty-args", {}, R"({"enableMultiAz":false})", ""},
      {"full-args", {"team=data", true, "lcc-1", true},
       R"({"enableMultiAz":true,"lccLocation":"lcc-1","enableDedicated":true})", "team=data"},
  };
  for (const auto& c : cases) {
    auto made = client_->PutBucketWithArgs(c.bucket, c.args);
    ASSERT_TRUE(made) << c.bucket << ": " << made.error().Message();
    const auto sent = store_.Requests().back();
    EXPECT_EQ(sent.body, c.want_body) << c.bucket;
    EXPECT_EQ(sent.HasHeader("x-nuv-tag-list"), !c.want_tags.empty()) << c.bucket;
    EXPECT_EQ(sent.Header("x-nuv-tag-list"), c.want_tags) << c.bucket;
  }

  // "b" still holds its seeded objects, so deleting it conflicts with 409. "plain" is empty and
  // goes.
  auto not_empty = client_->DeleteBucket("b");
  ASSERT_FALSE(not_empty);
  EXPECT_EQ(not_empty.error().ServiceFields()->status_code, 409);
  ASSERT_TRUE(client_->DeleteBucket("plain"));
  EXPECT_EQ(client_->DoesBucketExist("plain"), false);

  store_.ClearRequests();
  // The client refuses an empty name before sending, so the freshly cleared log stays empty.
  auto unnamed = client_->DeleteBucket("");
  ASSERT_FALSE(unnamed);
  EXPECT_TRUE(unnamed.error().IsClientError());
  EXPECT_TRUE(store_.Requests().empty());
}

// Local and foreign buckets alike report existence and namespace type. Each check's last request
// is a HEAD.
TEST_F(BucketOperationsTest, TellsExistenceAndNamespaceBucketsFromTheHead) {
  store_.AddBucket("ns");
  store_.SetBucketType("ns", "namespace");
  store_.AddForeignBucket("foreign-ns", "namespace");
  store_.AddForeignBucket("foreign", "normal");
  struct Case {
    const char* bucket;
    std::optional<Fault> fault;
    bool want_exists;
    bool want_error;
    bool want_ns;
  };
  // In the last row every HEAD fails with 500. DoesBucketExist then returns an error rather than
  // false, and IsNsBucket answers false.
  const std::vector<Case> cases = {
      {"b", std::nullopt, true, false, false},
      {"ns", std::nullopt, true, false, true},
      {"foreign-ns", std::nullopt, true, false, true},
      {"foreign", std::nullopt, true, false, false},
      {"missing", std::nullopt, false, false, false},
      {"b", Fault::Status(500, "InternalError").Times(-1), false, true, false},
  };
  for (const auto& c : cases) {
    store_.ClearFaults();
    if (c.fault) store_.AddFault(*c.fault);
    auto exists = client_->DoesBucketExist(c.bucket);
    // value_or reads existence only when there is no error, so the error row compares against
    // false.
    EXPECT_EQ(!exists, c.want_error) << c.bucket;
    EXPECT_EQ(exists.value_or(false), c.want_exists) << c.bucket;
    EXPECT_EQ(client_->IsNsBucket(c.bucket), c.want_ns) << c.bucket;
    EXPECT_EQ(store_.Requests().back().method, "HEAD");
  }
  store_.ClearFaults();
  EXPECT_TRUE(client_->HeadBucket("b"));
  EXPECT_FALSE(client_->HeadBucket("missing"));
}

// The client checks the share code length (0 or 6) and a duration of 60 to 64800 seconds before
// sending anything. Refused calls leave the request log empty.
TEST_F(BucketOperationsTest, AsksTheShareServiceForLinksWithinItsLimits) {
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // A fixed clock makes linkExpireTime exactly now plus the duration.
  store_.SetClock([now] { return now; });
  auto client = MakeClient(store_.ServiceEndpoint());
  // Share requests go to the store's own endpoint, while the body names the service endpoint.
  client->ShareLinkEndpoint = store_.Endpoint();

  struct Refusal {
    const char* share_code;
    int64_t duration;
    const char* want;
  };
  // The "1234567" row also has a bad duration yet gets the share code message, so the code length
  // is checked first. 59 and 64801 fall just outside the range.
  const std::vector<Refusal> refusals = {
      {"12345", 600, "shareCode length must be 0 or 6"},
      {"abc123", 59, "duration must between 1 minute and 18 hours"},
      {"", 64801, "duration must between 1 minute and 18 hours"},
      {"1234567", 1, "shareCode length must be 0 or 6"},
  };
  store_.ClearRequests();
  for (const auto& r : refusals) {
    auto link = client->YotShareLinkGet("b", "photos/", r.share_code, r.duration);
    ASSERT_FALSE(link) << r.share_code;
    EXPECT_EQ(link.error().Message(), r.want);
    // These local refusals are not flagged as client errors.
    EXPECT_FALSE(link.error().IsClientError());
  }
  EXPECT_TRUE(store_.Requests().empty());

  // Both bounds of the range are accepted: a 6-character code with 64800 seconds and an empty code
  // with 60.
  for (const auto& [code, duration] : std::vector<std::pair<std::string, int64_t>>{
           {"abc123", 64800}, {"", 60}}) {
    auto link = client->YotShareLinkGet("b", "photos/", code, duration);
    ASSERT_TRUE(link) << link.error().Message();
    // The store's JSON answer is returned verbatim as the link string.
    EXPECT_EQ(*link, R"({"shareUrl":"http://share.example.test/s/b/photos/","linkExpireTime":)" +
                         std::to_string(now + duration) + R"(,"shareCode":")" + code + R"("})");
    const auto sent = store_.Requests().back();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.host, store_.Endpoint());
    EXPECT_TRUE(sent.HasParam("action"));
    EXPECT_EQ(sent.body, R"({"bucket":"b","endpoint":")" + store_.ServiceEndpoint() +
                             R"(","prefix":"photos/","shareCode":")" + code +
                             R"(","durationSeconds":)" + std::to_string(duration) + "}");
  }
}

}  // namespace
}  // namespace nuv::yot
