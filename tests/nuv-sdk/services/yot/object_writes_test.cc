/*
 * Tests the copy, append and fetch calls of the Yot client against a fake store. Each test checks
 * the request the store recorded last, then the object the store holds afterwards. The fixture
 * seeds bucket "b" with a source object whose key contains a space and which carries a content
 * type and user metadata. The refusal helper checks that argument checks answer with a client
 * error before any request goes out, and that they fail in a fixed order.
 */
#include <functional>

#include "nuv-sdk/services/yot/client.h"
#include "tests/fakes/yot/v1_verifier.h"
#include "tests/nuv-sdk/services/yot/yot_fixture.h"

namespace nuv::yot {
namespace {

// A client call yielding a Result<T>, so one refusal list can hold plain lambdas and calls built
// from argument setters.
template <class T>
using Call = std::function<platform::Result<T>(Client&)>;

// Each refusal comes before anything is sent.
template <class T>
void ExpectRefusedUnsent(fakes::FakeYotStore& store, Client& client,
                         const std::vector<std::pair<Call<T>, std::string>>& refusals) {
  // Only requests made by the refusals below are counted, so the final emptiness check proves that
  // none of them reached the store.
  store.ClearRequests();
  for (const auto& [call, message] : refusals) {
    auto refused = call(client);
    ASSERT_FALSE(refused) << message;
    EXPECT_EQ(refused.error().Message(), message);
    // A client error separates a local refusal from a failure answered by the store.
    EXPECT_TRUE(refused.error().IsClientError()) << message;
  }
  EXPECT_TRUE(store.Requests().empty());
}

class ObjectWritesTest : public YotStoreTest {
 protected:
  void SetUp() override {
    YotStoreTest::SetUp();
    fakes::StoredObject source;
    source.data = std::make_shared<const std::string>("source bytes");
    source.content_type = "text/plain";
    source.user_meta = {{"origin", "camera"}};
    // The space in the key makes the copy source header show percent-encoding; "source bytes" is
    // 12 bytes long, which the append test relies on.
    store_.PutObject("b", "src/a b", source);
  }
};

TEST_F(ObjectWritesTest, CopiesKeepingOrReplacingTheSourceMetadata) {
  auto kept = client_->BasicCopyObject("b", "plain-copy", "b", "src/a b");
  ASSERT_TRUE(kept) << kept.error().Message();
  auto sent = store_.Requests().back();
  EXPECT_EQ(sent.method, "PUT");
  // The copy source is "/bucket/key" with the key percent-encoded, so the space becomes %20 while
  // the slash stays.
  EXPECT_EQ(sent.Header("x-nuv-copy-source"), "/b/src/a%20b");
  // With no directive sent, the copy keeps the source's content type and user metadata, as the
  // reads below confirm.
  EXPECT_FALSE(sent.HasHeader("x-nuv-metadata-directive"));
  // The content is unchanged, so the copy's ETag equals the source's.
  EXPECT_EQ(kept->ETag, store_.GetObject("b", "src/a b")->etag);
  EXPECT_TRUE(kept->VersionId.starts_with("v")) << "from the answer header, absent in the JSON";
  auto plain = store_.GetObject("b", "plain-copy");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->data.str(), "source bytes");
  EXPECT_EQ(plain->content_type, "text/plain");
  EXPECT_EQ(plain->user_meta.at("origin"), "camera");

  api::CopyObjectArgs args;
  args.MetadataDirective = "replace";
  args.ContentType = "image/png";
  // Stated although the copy sends no body; the check on the Content-Length header below depends
  // on it.
  args.ContentLength = 5;
  args.UserMeta = {{"k", "v"}};
  args.StorageClass = "COLD";
  args.CannedAcl = "public-read";
  // With directive "COPY" neither tagging header is sent, while "replace" further down sends both.
  args.TaggingDirective = "COPY";
  args.ObjectTagging = "a=1&b";
  // 819200 is the lowest limit accepted and 838860800, used below, is the highest, so both bounds
  // are inclusive.
  args.TrafficLimit = 819200;
  auto replaced = client_->CopyObject("b", "new-copy", "b", "src/a b", &args);
  ASSERT_TRUE(replaced) << replaced.error().Message();
  sent = store_.Requests().back();
  EXPECT_EQ(sent.Header("x-nuv-metadata-directive"), "replace");
  EXPECT_EQ(sent.Header("Content-Type"), "image/png");
  EXPECT_EQ(sent.Header("x-nuv-traffic-limit"), "819200");
  EXPECT_FALSE(sent.HasHeader("x-nuv-tagging-directive"));
  EXPECT_FALSE(sent.HasHeader("x-nuv-tagging"));
  // A copy request carries no body even when a length and metadata are given.
  EXPECT_EQ(sent.body_size, 0);
  EXPECT_NE(sent.Header("Content-Length"), "5") << "a stated length is not signed for no body";
  auto copy = store_.GetObject("b", "new-copy");
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->content_type, "image/png");
  EXPECT_EQ(copy->user_meta, (std::map<std::string, std::string>{{"k", "v"}}));
  EXPECT_EQ(copy->storage_class, "COLD");
  EXPECT_EQ(copy->acl, "public-read");

  // Args are reset so that only the traffic limit and tagging fields differ from the defaults.
  args = {};
  args.TrafficLimit = 838860800;
  args.TaggingDirective = "replace";
  args.ObjectTagging = "k=x y";
  ASSERT_TRUE(client_->CopyObject("b", "tagged", "b", "src/a b", &args));
  sent = store_.Requests().back();
  EXPECT_EQ(sent.Header("x-nuv-traffic-limit"), "838860800");
  EXPECT_EQ(sent.Header("x-nuv-tagging-directive"), "replace");
  // The space in the tag value "x y" is sent as '+' in the tagging header.
  EXPECT_EQ(sent.Header("x-nuv-tagging"), "k=x+y");

  // A missing source passes the local checks and fails at the store with 404.
  auto missing = client_->BasicCopyObject("b", "x", "b", "no-such-object");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().ServiceFields()->status_code, 404);
}

TEST_F(ObjectWritesTest, RefusesBadCopyArgumentsInTheirOrder) {
  // Builds a copy call that applies `set` to fresh args, so each refusal differs from a valid copy
  // only in the fields it sets.
  auto with = [](std::function<void(api::CopyObjectArgs&)> set) {
    return [set](Client& c) {
      api::CopyObjectArgs args;
      set(args);
      return c.CopyObject("b", "dst", "b", "src/a b", &args);
    };
  };
  // Entries that set two bad fields show the order of the checks: source, then metadata directive,
  // storage class, traffic limit and metadata size. "REPLACE" and "cold" are refused while
  // "replace" and "COLD" pass above, so both checks are case-sensitive. The limits 819199 and
  // 838860801 lie one outside each bound.
  ExpectRefusedUnsent<api::CopyObjectResult>(store_, *client_, {
      {[](Client& c) { return api::CopyObject(c, "b", "dst", "", nullptr, *c.YotContext); },
       "copy source should not be null"},
      {with([](auto& a) { a.MetadataDirective = "REPLACE"; a.StorageClass = "cold"; }),
       "invalid metadata directive value: REPLACE"},
      {with([](auto& a) { a.StorageClass = "cold"; a.TrafficLimit = 1; }),
       "invalid storage class value: cold"},
      {with([](auto& a) { a.TrafficLimit = 819199; }),
       "TrafficLimit must between 819200 ~ 838860800, current value:819199"},
      {with([](auto& a) { a.TrafficLimit = 838860801; }),
       "TrafficLimit must between 819200 ~ 838860800, current value:838860801"},
      {with([](auto& a) { a.UserMeta = {{"k", std::string(32768, 'v')}}; }), "MetadataTooLarge"},
  });
}

// Appends carry their position, and each answer gives the offset of the next append.
TEST_F(ObjectWritesTest, AppendsAtTheObjectsLength) {
  // Offset 0 creates the object, and the request has the "append" parameter but no "offset"
  // parameter.
  auto first = client_->SimpleAppendObjectFromString("b", "log", "abc", 0);
  ASSERT_TRUE(first) << first.error().Message();
  auto sent = store_.Requests().back();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_TRUE(sent.HasParam("append"));
  EXPECT_FALSE(sent.HasParam("offset"));
  // 0 + 3 bytes of "abc" = 3.
  EXPECT_EQ(first->NextAppendOffset, 3);
  // The ETag is the hex MD5 of the appended bytes and ContentMD5 is the base64 MD5 of the same
  // bytes.
  EXPECT_EQ(first->ETag, fakes::Md5HexOf("abc"));
  EXPECT_EQ(first->ContentMD5, fakes::Md5Base64Of("abc"));

  auto second = client_->SimpleAppendObjectFromString("b", "log", "defg", first->NextAppendOffset);
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_EQ(store_.Requests().back().Param("offset"), "3");
  // The append at 3 adds 4 bytes, giving 7.
  EXPECT_EQ(second->NextAppendOffset, 7);
  EXPECT_EQ(store_.GetObject("b", "log")->data.str(), "abcdefg");

  // The object is now 7 bytes long, so offset 3 no longer matches its length.
  auto stale = client_->SimpleAppendObjectFromString("b", "log", "x", 3);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().ServiceFields()->code, "PositionNotEqualToLength");
  // Offset 12 equals the length of the object written by PutObject, yet the store still answers
  // 409, so the conflict concerns the object and not the position.
  auto put_object = client_->SimpleAppendObjectFromString("b", "src/a b", "x", 12);
  ASSERT_FALSE(put_object);
  EXPECT_EQ(put_object.error().ServiceFields()->status_code, 409);

  // "Expect: 100-continue" is sent from 1048576 bytes upward and not at one byte less.
  for (const auto& [size, want_expect] : std::vector<std::pair<size_t, bool>>{
           {1048575, false}, {1048576, true}}) {
    const std::string object = "big-" + std::to_string(size);
    auto big = client_->SimpleAppendObjectFromString("b", object, std::string(size, 'z'), 0);
    ASSERT_TRUE(big) << big.error().Message();
    EXPECT_EQ(store_.Requests().back().Header("Expect") == "100-continue", want_expect) << size;
    EXPECT_EQ(big->NextAppendOffset, static_cast<int64_t>(size));
  }

  api::AppendObjectArgs bad_class;
  bad_class.StorageClass = "cold";
  // Made outside the lambda and captured by reference, so the body outlives the refusal list.
  auto body = NewBodyFromString("x");
  ExpectRefusedUnsent<api::AppendObjectResult>(store_, *client_, {
      {[](Client& c) { return c.SimpleAppendObjectFromString("b", "log", "x", -1); },
       "invalid append offset value: -1"},
      {[](Client& c) { return c.SimpleAppendObject("b", "log", nullptr, 7); },
       "AppendObject body should not be emtpy"},
      {[&](Client& c) { return c.AppendObject("b", "log", &*body, &bad_class); },
       "invalid storage class value: cold"},
  });
}

// SimpleFetchObject asks the store to pull a URL, with the mode and storage class passed as
// headers.
TEST_F(ObjectWritesTest, AsksTheStoreToFetchAUrl) {
  auto job = client_->SimpleFetchObject("b", "fetched.jpg", "http://origin.example.test/a b.jpg?x=1",
                                        "sync", "COLD");
  ASSERT_TRUE(job) << job.error().Message();
  auto sent = store_.Requests().back();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_TRUE(sent.HasParam("fetch"));
  // The source URL goes into the header as given, with its space and query unencoded.
  EXPECT_EQ(sent.Header("x-nuv-fetch-source"), "http://origin.example.test/a b.jpg?x=1");
  EXPECT_EQ(sent.Header("x-nuv-fetch-mode"), "sync");
  EXPECT_EQ(sent.Header("x-nuv-storage-class"), "COLD");
  EXPECT_EQ(job->Code, "success");
  EXPECT_TRUE(job->JobId.starts_with("job-"));
  // The answer's RequestId matches the x-nuv-request-id header recorded for this request.
  EXPECT_EQ(job->RequestId, sent.Header("x-nuv-request-id"));

  // The third field goes out as the x-nuv-callback-address header.
  api::FetchObjectArgs callback{"async", "", "http://hook.example.test/done"};
  ASSERT_TRUE(client_->FetchObject("b", "f2", "https://origin.example.test/b", &callback));
  EXPECT_EQ(store_.Requests().back().Header("x-nuv-callback-address"),
            "http://hook.example.test/done");
  ASSERT_TRUE(client_->BasicFetchObject("b", "f3", "https://origin.example.test/c"));
  // BasicFetchObject sends no fetch mode header.
  EXPECT_FALSE(store_.Requests().back().HasHeader("x-nuv-fetch-mode"));

  // An empty source, "SYNC" and "cold" are refused before sending; an empty mode or storage class
  // is not what these checks report.
  ExpectRefusedUnsent<api::FetchObjectResult>(store_, *client_, {
      {[](Client& c) { return c.BasicFetchObject("b", "f", ""); }, "invalid fetch source value: "},
      {[](Client& c) { return c.SimpleFetchObject("b", "f", "http://o.example.test/", "SYNC", ""); },
       "invalid fetch mode value: SYNC"},
      {[](Client& c) { return c.SimpleFetchObject("b", "f", "http://o.example.test/", "", "cold"); },
       "invalid storage class value: cold"},
  });
}

}  // namespace
}  // namespace nuv::yot
