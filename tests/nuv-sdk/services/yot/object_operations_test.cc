/*
 * Covers single-object operations end to end against the fake store. It checks puts and gets on
 * both sides of a size threshold, argument headers and defaults, refusals before sending, ranged
 * and overridden reads, keys with awkward characters, the store's own signature and digest checks,
 * redirects, and downloads to files. DownloadTest adds a temporary directory, a target path inside
 * it, and helpers that read the file back or report whether it exists, so a test can check what a
 * failed download left behind.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "nuv-sdk/services/yot/client.h"
#include "tests/fakes/temp_dir/temp_dir.h"
#include "tests/nuv-sdk/services/yot/yot_fixture.h"

namespace nuv::yot {
namespace {

using fakes::Fault;

// Builds n bytes of a fixed sequence that repeats every 251 bytes and can include zero bytes, so a
// shifted, dropped or reordered byte changes the comparison.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) % 251);
  return s;
}

TEST_F(YotStoreTest, PutsAndGetsObjectsOfEverySize) {
  // The sizes fall on both sides of 1048576 bytes: the PUT asks for Expect at or above that size,
  // and sends Content-Md5 for any size above zero.
  for (size_t size : {size_t{0}, size_t{1}, size_t{1048575}, size_t{1048576}, size_t{3 * 1048576 + 7}}) {
    const std::string key = "size/" + std::to_string(size);
    const std::string data = Pattern(size);
    // Clearing the requests first makes request 0 the PUT for this size.
    store_.ClearRequests();
    auto etag = client_->PutObjectFromBytes("b", key, data, nullptr);
    ASSERT_TRUE(etag) << size << ": " << etag.error().Message();
    const auto put = store_.Requests().at(0);
    EXPECT_EQ(put.HasHeader("Expect"), size >= 1048576) << size;
    EXPECT_EQ(put.HasHeader("Content-Md5"), size > 0) << size;
    EXPECT_EQ(put.body_size, static_cast<int64_t>(size));
    EXPECT_EQ(*etag, store_.GetObject("b", key)->etag);

    auto got = client_->BasicGetObject("b", key);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->ContentLength, static_cast<int64_t>(size));
    EXPECT_EQ(got->ETag, *etag);
    EXPECT_TRUE(ReadAll(got->Body()) == data) << size;
  }
}

TEST_F(YotStoreTest, PutAppliesArgsAndDefaultsTheMediaType) {
  api::PutObjectArgs args;
  args.StorageClass = "ARCHIVE";
  args.CannedAcl = "public-read";
  // Two names that differ only in letter case and a dash, plus a value holding percent signs, show
  // how metadata names and values travel.
  args.UserMeta = {{"mykey", "v1"}, {"my-key", "v2"}, {"pct", "50%25 off%"}};
  args.CacheControl = "no-cache";
  ASSERT_TRUE(client_->PutObjectFromString("b", "doc.json", "{}", &args));
  auto stored = store_.GetObject("b", "doc.json");
  // No content type was set, so the .json name picks text/json.
  EXPECT_EQ(stored->content_type, "text/json");
  EXPECT_EQ(stored->storage_class, "ARCHIVE");
  EXPECT_EQ(stored->acl, "public-read");
  EXPECT_EQ(stored->cache_control, "no-cache");
  EXPECT_EQ(stored->user_meta.at("pct"), "50%25 off%");  // header values are taken as sent

  auto head = client_->GetObjectMeta("b", "doc.json");
  ASSERT_TRUE(head) << head.error().Message();
  // Metadata names come back with each dash-separated word capitalized.
  EXPECT_EQ(head->UserMeta.at("Mykey"), "v1");
  EXPECT_EQ(head->UserMeta.at("My-Key"), "v2");
  EXPECT_EQ(head->StorageClass, "ARCHIVE");
  EXPECT_EQ(head->ContentLength, 2);
  EXPECT_EQ(head->CacheControl, "no-cache");
  EXPECT_FALSE(head->LastModified.empty());

  struct TypeCase {
    std::string object;
    std::string type;
  };
  // Of these names only .png gets its own type. Capitals, two extensions, no extension and a dot
  // in a directory name all fall back to application/octet-stream.
  for (const auto& c : {TypeCase{"a.tar.gz", "application/octet-stream"},
                        TypeCase{"x.JPG", "application/octet-stream"},
                        TypeCase{"README", "application/octet-stream"},
                        TypeCase{"dir.d/file", "application/octet-stream"},
                        TypeCase{"p.png", "image/png"}}) {
    EXPECT_EQ(api::getDefaultContentType(c.object), c.type) << c.object;
  }

  // Only the first ContentLength bytes go out, with their own digest.
  api::PutObjectArgs prefix;
  prefix.ContentLength = 3;
  ASSERT_TRUE(client_->PutObjectFromString("b", "prefix", "0123456789", &prefix));
  EXPECT_EQ(store_.GetObject("b", "prefix")->data.str(), "012");

  // An unknown canned ACL is left out; the put goes on.
  api::PutObjectArgs odd_acl;
  odd_acl.CannedAcl = "authenticated-read";
  ASSERT_TRUE(client_->PutObjectFromString("b", "acl", "x", &odd_acl));
  EXPECT_FALSE(store_.Requests().back().HasHeader("x-nuv-acl"));

  api::PutObjectArgs callback;
  // A Process value asks for a callback; when a body is given, the answer carries the callback's
  // result.
  callback.Process = "callback/demo";
  auto answer = client_->PutObjectWithCallback("b", "cb", nullptr, &callback);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().Message(), "PutObject body should not be emtpy");
  auto body = NewBodyFromString("cb");
  answer = client_->PutObjectWithCallback("b", "cb", &*body, &callback);
  ASSERT_TRUE(answer) << answer.error().Message();
  ASSERT_TRUE(answer->Result);
  EXPECT_EQ(answer->Result->Callback.Result, "ok");
}

TEST_F(YotStoreTest, RefusesBadArgumentsBeforeSending) {
  struct Case {
    const char* name;
    api::PutObjectArgs args;
    std::string want;
  };
  // Each case sets one bad field on otherwise default arguments and puts a 5-byte body.
  std::vector<Case> cases(4);
  cases[0] = {"content length", {}, "ContentLength 10 is bigger than body size 5"};
  cases[0].args.ContentLength = 10;
  cases[1] = {"storage class", {}, "invalid storage class value: standard"};
  cases[1].args.StorageClass = "standard";
  cases[2] = {"traffic limit", {}, "TrafficLimit must between 819200 ~ 838860800, current value:1"};
  cases[2].args.TrafficLimit = 1;
  cases[3] = {"metadata", {}, "MetadataTooLarge"};
  // A 32768-byte value is more metadata than the client allows.
  cases[3].args.UserMeta = {{"k", std::string(32768, 'v')}};
  for (const auto& c : cases) {
    auto put = client_->PutObjectFromString("b", "k", "12345", &c.args);
    ASSERT_FALSE(put) << c.name;
    EXPECT_TRUE(put.error().IsClientError()) << c.name;
    EXPECT_EQ(put.error().Message(), c.want);
  }
  // An empty object name would address the bucket itself.
  EXPECT_FALSE(client_->PutObjectFromString("b", "", "x", nullptr));
  EXPECT_FALSE(client_->GetObjectMeta("b", ""));
  EXPECT_FALSE(client_->GetObjectAcl("b", ""));
  EXPECT_FALSE(client_->BasicInitiateMultipartUpload("b", ""));
  EXPECT_FALSE(client_->AbortMultipartUpload("b", "", "u"));
  auto get = client_->BasicGetObject("b", "");
  ASSERT_FALSE(get);
  EXPECT_EQ(get.error().Message(), "Get Object don't accept \"\" as a parameter");
  EXPECT_TRUE(store_.Requests().empty());
}

TEST_F(YotStoreTest, ReadsRangesHeadsAndAcls) {
  ASSERT_TRUE(client_->PutObjectFromString("b", "r", "0123456789", nullptr));
  struct RangeCase {
    std::vector<int64_t> ranges;
    std::string header;
    std::string body;
  };
  // With no range values no Range header is sent. One value gives an open-ended range from that
  // offset. Two values are the first and last byte, both included. A third value is ignored.
  for (const auto& c : {RangeCase{{}, "", "0123456789"}, RangeCase{{4}, "bytes=4-", "456789"},
                        RangeCase{{0, 3}, "bytes=0-3", "0123"},
                        RangeCase{{2, 4, 9}, "bytes=2-4", "234"}}) {
    store_.ClearRequests();
    // Only the key ContentType becomes the responseContentType parameter; the key Content-Type is
    // dropped.
    const std::map<std::string, std::string> overrides = {{"ContentType", "text/x-test"},
                                                          {"Content-Type", "ignored"}};
    auto got = client_->GetObject("b", "r", &overrides, c.ranges);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(ReadAll(got->Body()), c.body);
    EXPECT_EQ(got->ContentType, "text/x-test");
    const auto sent = store_.Requests().at(0);
    EXPECT_EQ(sent.Header("Range"), c.header);
    EXPECT_EQ(sent.Param("responseContentType"), "text/x-test");
    EXPECT_FALSE(sent.HasParam("responseContent-Type"));
    if (!c.ranges.empty()) {
      EXPECT_EQ(got->ContentRange.substr(0, 6), "bytes ");
    }
  }

  auto missing = client_->GetObjectMeta("b", "nope");
  ASSERT_FALSE(missing);
  ASSERT_TRUE(missing.error().IsServiceError());
  EXPECT_EQ(missing.error().ServiceFields()->status_code, 404);
  EXPECT_EQ(missing.error().ServiceFields()->code, "NotFound");

  // The restore state is set directly in the store and read back through the NuvRestore field.
  fakes::StoredObject archived;
  archived.data = std::make_shared<const std::string>("cold");
  archived.storage_class = "ARCHIVE";
  archived.restore = "ongoing-request=\"true\"";
  store_.PutObject("b", "archived", archived);
  auto head = client_->GetObjectMeta("b", "archived");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->NuvRestore, "ongoing-request=\"true\"");

  api::PutObjectArgs public_read;
  public_read.CannedAcl = "public-read";
  ASSERT_TRUE(client_->PutObjectFromString("b", "pub", "x", &public_read));
  auto acl = client_->GetObjectAcl("b", "pub");
  ASSERT_TRUE(acl) << acl.error().Message();
  bool everyone_reads = false;
  // A public-read canned ACL must appear as a READ grant to grantee *.
  for (const auto& grant : acl->AccessControlList) {
    for (const auto& grantee : grant.Grantee) {
      if (grantee.Id == "*" && grant.Permission == std::vector<std::string>{"READ"}) {
        everyone_reads = true;
      }
    }
  }
  EXPECT_TRUE(everyone_reads);
}

TEST_F(YotStoreTest, KeysRoundTripByteForByte) {
  // Keys with blanks, plus, percent, tilde, multi-byte UTF-8, doubled slashes, dot segments and
  // query or fragment characters must be stored under exactly the same bytes and read back.
  for (const std::string key : {"with blank", "plus+sign", "per%cent", "tilde~", "utf8-\xE4\xB8\xAD\xC3\xA9",
                                "double//slash", "./dot", "../dotdot", "a/./b/../c", "q?x=1&y#z"}) {
    ASSERT_TRUE(client_->PutObjectFromString("b", key, "v:" + key, nullptr)) << key;
    ASSERT_TRUE(store_.GetObject("b", key)) << key;
    auto got = client_->BasicGetObject("b", key);
    ASSERT_TRUE(got) << key << ": " << got.error().Message();
    EXPECT_EQ(ReadAll(got->Body()), "v:" + key);
    EXPECT_TRUE(client_->GetObjectMeta("b", key)) << key;
  }
}

TEST_F(YotStoreTest, FakeRefusesWrongKeysAndDigests) {
  // A client with the wrong secret is rejected by the fake's signature check.
  auto wrong = MakeClient(store_.Endpoint());
  wrong->GetNuvClientConfig()->Credentials->SecretAccessKey = "not-the-secret";
  auto put = wrong->PutObjectFromString("b", "k", "x", nullptr);
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().ServiceFields()->code, "SignatureDoesNotMatch");

  api::PutObjectArgs digest;
  digest.ContentMD5 = "1B2M2Y8AsgTpgAmY7PhCfg==";  // the MD5 of no bytes
  // A stated MD5 that does not match the body makes the store refuse the put and store nothing.
  put = client_->PutObjectFromString("b", "k", "x", &digest);
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().ServiceFields()->code, "BadDigest");
  EXPECT_FALSE(store_.GetObject("b", "k"));
}

TEST_F(YotStoreTest, UnfollowedRedirectIsAnError) {
  // This client does not follow redirects, so a 302 comes back as a service error with code Found
  // for both the HEAD and the PUT.
  auto client = MakeClient(store_.Endpoint(), /*redirect_disabled=*/true);
  ASSERT_TRUE(client->PutObjectFromString("b", "k", "x", nullptr));
  store_.AddFault(Fault::Redirect(302, "http://127.0.0.1:1/k").Times(-1));
  auto head = client->GetObjectMeta("b", "k");
  ASSERT_FALSE(head);
  ASSERT_TRUE(head.error().IsServiceError());
  EXPECT_EQ(head.error().ServiceFields()->status_code, 302);
  EXPECT_EQ(head.error().ServiceFields()->code, "Found");
  auto put = client->PutObjectFromString("b", "k2", "x", nullptr);
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().ServiceFields()->status_code, 302);
  EXPECT_FALSE(client->BasicGetObject("b", "k"));
}

class DownloadTest : public YotStoreTest {
 protected:
  // dir_ is declared before path_, so the directory exists by the time path_ takes a name inside
  // it.
  fakes::TempDir dir_;
  std::string path_ = dir_.File("download");
  std::string FileText() {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool FileExists() {
    // stat succeeds only when something exists at the path.
    struct stat st {};
    return ::stat(path_.c_str(), &st) == 0;
  }
};

TEST_F(DownloadTest, WritesWholeObjectsAndNeverAPartialOne) {
  const std::string data = Pattern(300000);
  ASSERT_TRUE(client_->PutObjectFromBytes("b", "obj", data, nullptr));
  ASSERT_TRUE(client_->PutObjectFromString("b", "empty", "", nullptr));

  ASSERT_TRUE(client_->BasicGetObjectToFile("b", "obj", path_));
  EXPECT_TRUE(FileText() == data);
  // Downloading an empty object still creates an empty file.
  ASSERT_TRUE(client_->BasicGetObjectToFile("b", "empty", path_));
  EXPECT_TRUE(FileExists());
  EXPECT_EQ(FileText(), "");

  // Without a stated length the copy runs to the end of the stream.
  store_.AddFault(Fault::Chunked().OnMethod("GET"));
  ASSERT_TRUE(client_->BasicGetObjectToFile("b", "obj", path_));
  EXPECT_TRUE(FileText() == data);

  // A body cut short fails the download and leaves the file as it was, or absent.
  std::ofstream(path_) << "mine";
  store_.AddFault(Fault::TruncateBody(1000).OnMethod("GET"));
  EXPECT_FALSE(client_->BasicGetObjectToFile("b", "obj", path_));
  EXPECT_EQ(FileText(), "mine");
  ::unlink(path_.c_str());
  store_.AddFault(Fault::TruncateBody(1000).OnMethod("GET"));
  EXPECT_FALSE(client_->BasicGetObjectToFile("b", "obj", path_));
  EXPECT_FALSE(FileExists());
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path())) << "no staging file left";

  // The file beside the target fits wherever the target's name fits.
  const std::string longest = dir_.File(std::string(255, 'n'));
  ASSERT_TRUE(client_->BasicGetObjectToFile("b", "obj", longest)) << "a name of 255 bytes";
  EXPECT_EQ(std::filesystem::file_size(longest), data.size());

  // A missing object and a target in a directory that does not exist both make the download fail.
  EXPECT_FALSE(client_->BasicGetObjectToFile("b", "missing", path_));
  EXPECT_FALSE(client_->BasicGetObjectToFile("b", "obj", "/nonexistent-dir/x"));
}

}  // namespace
}  // namespace nuv::yot
