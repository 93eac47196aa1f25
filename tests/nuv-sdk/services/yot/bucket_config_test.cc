/*
 * Runs Client's bucket sub-resource calls against the fake store behind YotStoreTest. store_
 * records every request in order and ClearRequests empties the record, so checks on
 * Requests().at(0) and back() depend on the sequence of calls in each test. The table-driven test
 * puts each document and checks the request it sent. The request must be a PUT on "/b" whose only
 * query key is the sub-resource name, with a JSON content type and a byte-exact body. The test
 * then reads the document back and deletes it where a delete exists. The other tests cover
 * refusals before sending, canned ACLs and body-less puts, and replication rules kept by id.
 */
#include <functional>

#include "nuv-sdk/services/yot/client.h"
#include "tests/nuv-sdk/services/yot/yot_fixture.h"

namespace nuv::yot {
namespace {

using Call = std::function<platform::Result<void>(Client&)>;

// One member of the family: how to put a document, the body that must arrive, and a check
// of what reading it back gives.
struct Member {
  // Also the expected sole query key of both the PUT and the DELETE.
  const char* key;
  Call put;
  std::string want_body;
  std::function<void(Client&)> check_read;
  Call remove;  // empty for members without a DELETE
};

// The argument objects are built here and captured by reference in the lambdas below, so they must
// stay alive for the whole loop.
TEST_F(YotStoreTest, PutsEachBucketDocumentAndReadsItBack) {
  api::GrantType public_read;
  public_read.Grantee = {{"*"}};
  public_read.Permission = {"READ"};
  api::MirrorConfigurationRule mirror_rule;
  mirror_rule.SourceUrl = "http://origin.example.test";
  mirror_rule.PassQueryString = true;
  mirror_rule.Mode = "fetch";
  api::PutBucketMirrorArgs mirror{{mirror_rule}};
  api::PutBucketTagArgs tags{{{"team", "data"}}};
  api::BucketVersioningArgs versioning{"enabled"};
  api::PutBucketCorsArgs cors{{{{"*"}, {"GET"}, {}, {}, 0}}};
  api::PutBucketNotificationSt notice{"n1", "new", "app", "enabled", {"b/*"}, {"PutObject"},
                                      {{"a1", "http://hook.example.test", ""}}};

  // Serializers differ per document: the ACL body gains an empty condition object, CORS omits its
  // empty lists and zero field, and mirroring writes every empty field. That is why each want_body
  // is spelled out in full.
  const std::vector<Member> members = {
      {"acl",
       [&](Client& c) { return c.PutBucketAclFromStruct("b", api::PutBucketAclArgs{{public_read}}); },
       R"({"accessControlList":[{"grantee":[{"id":"*"}],"permission":["READ"],)"
       R"("condition":{"ipAddress":[],"referer":{"stringLike":[],"stringEquals":[]},"vpcId":[]}}]})",
       [](Client& c) {
         // The read-back parses the JSON the store kept, so the grantee id and permission must
         // survive a round trip.
         auto acl = c.GetBucketAcl("b");
         ASSERT_TRUE(acl) << acl.error().Message();
         ASSERT_EQ(acl->AccessControlList.size(), 1u);
         EXPECT_EQ(acl->AccessControlList[0].Grantee.at(0).Id, "*");
         EXPECT_EQ(acl->AccessControlList[0].Permission, std::vector<std::string>{"READ"});
       },
       nullptr},
      {"logging",
       [](Client& c) { return c.PutBucketLoggingFromStruct("b", {"logs", "b/"}); },
       R"({"targetBucket":"logs","targetPrefix":"b/"})",
       [](Client& c) {
         // The read reports status "enabled" even though the put body carries no status field.
         auto logging = c.GetBucketLogging("b");
         ASSERT_TRUE(logging) << logging.error().Message();
         EXPECT_EQ(logging->Status, "enabled");
         EXPECT_EQ(logging->TargetBucket, "logs");
       },
       [](Client& c) { return c.DeleteBucketLogging("b"); }},
      {"lifecycle",
       [](Client& c) {
         // The string form is sent verbatim, which is why want_body equals this argument exactly.
         return c.PutBucketLifecycleFromString(
             "b", R"({"rule":[{"id":"r","status":"enabled","resource":["b/*"],)"
                  R"("condition":{"time":{"dateGreaterThan":"2026-01-01"}},"action":{"name":"DeleteObject"}}]})");
       },
       R"({"rule":[{"id":"r","status":"enabled","resource":["b/*"],)"
       R"("condition":{"time":{"dateGreaterThan":"2026-01-01"}},"action":{"name":"DeleteObject"}}]})",
       [](Client& c) {
         auto lifecycle = c.GetBucketLifecycle("b");
         ASSERT_TRUE(lifecycle) << lifecycle.error().Message();
         EXPECT_EQ(lifecycle->Rule.at(0).Condition.Time.DateGreaterThan, "2026-01-01");
         EXPECT_EQ(lifecycle->Rule.at(0).Action.Name, "DeleteObject");
       },
       [](Client& c) { return c.DeleteBucketLifecycle("b"); }},
      {"storageClass", [](Client& c) { return c.PutBucketStorageclass("b", "COLD"); },
       R"({"storageClass":"COLD"})",
       [](Client& c) { EXPECT_EQ(c.GetBucketStorageclass("b"), "COLD"); }, nullptr},
      {"encryption", [](Client& c) { return c.PutBucketEncryption("b", "AES256"); },
       R"({"encryptionAlgorithm":"AES256"})",
       [](Client& c) { EXPECT_EQ(c.GetBucketEncryption("b"), "AES256"); },
       [](Client& c) { return c.DeleteBucketEncryption("b"); }},
      {"website",
       [](Client& c) { return c.SimplePutBucketStaticWebsite("b", "index.html", "404.html"); },
       R"({"index":"index.html","notFound":"404.html"})",
       [](Client& c) { EXPECT_EQ(c.GetBucketStaticWebsite("b")->NotFound, "404.html"); },
       [](Client& c) { return c.DeleteBucketStaticWebsite("b"); }},
      {"cors", [&](Client& c) { return c.PutBucketCorsFromStruct("b", cors); },
       R"({"corsConfiguration":[{"allowedOrigins":["*"],"allowedMethods":["GET"]}]})",
       [](Client& c) {
         // CORS reads are checked only on methods, the one list the encoder was given besides
         // origins.
         EXPECT_EQ(c.GetBucketCors("b")->CorsConfiguration.at(0).AllowedMethods,
                   std::vector<std::string>{"GET"});
       },
       [](Client& c) { return c.DeleteBucketCors("b"); }},
      {"copyrightProtection",
       [](Client& c) { return c.PutBucketCopyrightProtection("b", {"b/a/*", "b/b/*"}); },
       R"({"resource":["b/a/*","b/b/*"]})",
       [](Client& c) {
         // This getter returns the resource list directly rather than a struct.
         EXPECT_EQ(c.GetBucketCopyrightProtection("b"), (std::vector<std::string>{"b/a/*", "b/b/*"}));
       },
       [](Client& c) { return c.DeleteBucketCopyrightProtection("b"); }},
      {"trash", [](Client& c) { return c.PutBucketTrash("b", {".trash/"}); },
       R"({"trashDir":".trash/"})",
       [](Client& c) { EXPECT_EQ(c.GetBucketTrash("b")->TrashDir, ".trash/"); },
       [](Client& c) { return c.DeleteBucketTrash("b"); }},
      {"notification",
       [&](Client& c) { return c.PutBucketNotification("b", api::PutBucketNotificationReq{{notice}}); },
       R"({"notifications":[{"id":"n1","name":"new","appId":"app","status":"enabled",)"
       R"("resources":["b/*"],"events":["PutObject"],)"
       R"("apps":[{"id":"a1","eventUrl":"http://hook.example.test","xVars":""}]}]})",
       [](Client& c) {
         EXPECT_EQ(c.GetBucketNotification("b")->Notifications.at(0).Apps.at(0).EventUrl,
                   "http://hook.example.test");
       },
       [](Client& c) { return c.DeleteBucketNotification("b"); }},
      {"mirroring", [&](Client& c) { return c.PutBucketMirror("b", &mirror); },
       R"({"bucketMirroringConfiguration":[{"sourceUrl":"http://origin.example.test",)"
       R"("passQuerystring":true,"mode":"fetch","storageClass":"","passHeaders":[],)"
       R"("ignoreHeaders":[],"customHeaders":[],"backSourceUrl":"","resource":"","suffix":"",)"
       R"("fixedKey":"","prefixReplace":"","version":""}]})",
       [](Client& c) {
         // The mirror read shows that the passQuerystring flag set on the rule comes back true.
         EXPECT_TRUE(c.GetBucketMirror("b")->BucketMirroringConfiguration.at(0).PassQueryString);
       },
       [](Client& c) { return c.DeleteBucketMirror("b"); }},
      {"tagging", [&](Client& c) { return c.PutBucketTag("b", &tags); },
       R"({"tags":[{"tagKey":"team","tagValue":"data"}]})",
       [](Client& c) {
         // The tag read checks both key and value, since the put nests them in an object.
         auto read = c.GetBucketTag("b");
         ASSERT_TRUE(read) << read.error().Message();
         EXPECT_EQ(read->Tags.at(0).TagKey, "team");
         EXPECT_EQ(read->Tags.at(0).TagValue, "data");
       },
       [](Client& c) { return c.DeleteBucketTag("b"); }},
      {"versioning", [&](Client& c) { return c.PutBucketVersioning("b", &versioning); },
       R"({"status":"enabled"})",
       [](Client& c) { EXPECT_EQ(c.GetBucketVersioning("b")->Status, "enabled"); }, nullptr},
  };

  // Requests are cleared per member so that at(0) is always that member's PUT, whatever the
  // previous member sent.
  for (const auto& m : members) {
    store_.ClearRequests();
    auto put = m.put(*client_);
    ASSERT_TRUE(put) << m.key << ": " << put.error().Message();
    const auto sent = store_.Requests().at(0);
    EXPECT_EQ(sent.method, "PUT") << m.key;
    EXPECT_EQ(sent.path, "/b") << m.key;
    // Only the sub-resource name with an empty value may appear; any extra parameter fails the
    // check.
    EXPECT_EQ(sent.query, (fakes::QueryParams{{m.key, ""}})) << m.key;
    EXPECT_EQ(sent.Header("Content-Type"), "application/json;charset=utf-8") << m.key;
    EXPECT_EQ(sent.body, m.want_body) << m.key;
    m.check_read(*client_);
    EXPECT_EQ(store_.Requests().back().method, "GET") << m.key;
    // Members whose remove is empty skip the delete checks.
    if (!m.remove) continue;
    ASSERT_TRUE(m.remove(*client_)) << m.key;
    EXPECT_EQ(store_.Requests().back().method, "DELETE") << m.key;
    EXPECT_EQ(store_.Requests().back().query, (fakes::QueryParams{{m.key, ""}})) << m.key;
  }
  // Trash was deleted in the loop, so the store now answers 404, which shows that DELETE took
  // effect.
  auto gone = client_->GetBucketTrash("b");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().ServiceFields()->status_code, 404);
}

TEST_F(YotStoreTest, RefusesBadDocumentArgumentsBeforeSending) {
  // Kept alive by the lambda's reference capture; passing it together with a canned ACL is the
  // conflicting case.
  auto body = NewBodyFromString(R"({"accessControlList":[]})");
  const std::vector<std::pair<Call, std::string>> refusals = {
      {[](Client& c) { return c.PutBucketCopyrightProtection("b", {}); },
       "the resource to set copyright protection is empty"},
      {[&](Client& c) { return api::PutBucketAcl(c, "b", "public-read", &*body, *c.YotContext); },
       "YOT does not support cannedAcl and acl file at the same time"},
      {[](Client& c) { return c.PutBucketLogging("b", nullptr); },
       "bucket logging body should not be empty"},
      {[](Client& c) { return c.PutBucketLifecycle("b", nullptr); },
       "bucket lifecycle body should not be empty"},
      {[](Client& c) { return c.PutBucketCorsFromFile("b", "/nonexistent/cors.json"); }, ""},
      {[](Client& c) { return c.PutBucketStorageclass("", "COLD"); }, "bucket name should not be empty"},
  };
  // The missing-file CORS case has an empty message, so only its failure is checked, not its text
  // or kind.
  for (const auto& [call, message] : refusals) {
    auto refused = call(*client_);
    ASSERT_FALSE(refused) << message;
    if (!message.empty()) {
      EXPECT_EQ(refused.error().Message(), message);
      EXPECT_TRUE(refused.error().IsClientError()) << message;
    }
  }
  // None of the refused calls reached the store.
  EXPECT_TRUE(store_.Requests().empty());
}

TEST_F(YotStoreTest, SendsCannedAclsAndBarePutsWithoutABody) {
  struct Case {
    const char* name;
    Call put;
    std::string want_acl_header;
    std::string want_body;
    bool want_accepted;
  };
  // An unknown canned ACL is still sent, with no header, and the store rejects it with 400.
  // Replication and website puts without a body go out empty and are rejected. Null tags or
  // versioning are encoded as the literal body "null" and rejected too.
  const std::vector<Case> cases = {
      {"canned", [](Client& c) { return c.PutBucketAclFromCanned("b", "public-read"); },
       "public-read", "", true},
      {"unknown canned", [](Client& c) { return c.PutBucketAclFromCanned("b", "authenticated-read"); },
       "", "", false},
      {"replication without body", [](Client& c) { return c.PutBucketReplication("b", nullptr, ""); },
       "", "", false},
      {"website without body", [](Client& c) { return c.PutBucketStaticWebsite("b", nullptr); }, "",
       "", false},
      {"absent tags", [](Client& c) { return c.PutBucketTag("b", nullptr); }, "", "null", false},
      {"absent versioning", [](Client& c) { return c.PutBucketVersioning("b", nullptr); }, "",
       "null", false},
  };
  for (const auto& c : cases) {
    store_.ClearRequests();
    auto put = c.put(*client_);
    EXPECT_EQ(put.has_value(), c.want_accepted) << c.name;
    if (!put) {
      EXPECT_EQ(put.error().ServiceFields()->status_code, 400) << c.name;
    }
    // Each case, even a rejected one, must have produced exactly one recorded request, or at(0)
    // throws.
    const auto sent = store_.Requests().at(0);
    EXPECT_EQ(sent.Header("x-nuv-acl"), c.want_acl_header) << c.name;
    EXPECT_EQ(sent.HasHeader("x-nuv-acl"), !c.want_acl_header.empty()) << c.name;
    EXPECT_EQ(sent.body, c.want_body) << c.name;
    // Content-Md5 accompanies a body only: a non-empty body has it, an empty body does not.
    EXPECT_EQ(sent.HasHeader("Content-Md5"), !c.want_body.empty()) << c.name;
  }
  // Only the canned public-read case was accepted, so the "*" grantee it added should be last; the
  // owner id comes from the fake store.
  auto acl = client_->GetBucketAcl("b");
  ASSERT_TRUE(acl);
  EXPECT_EQ(acl->AccessControlList.back().Grantee.at(0).Id, "*");
  EXPECT_EQ(acl->Owner.Id, "fake-owner");
}

TEST_F(YotStoreTest, KeepsReplicationRulesByIdAndListsThemAtTheConfiguredEndpoint) {
  const std::string port = std::to_string(store_.port());
  // A separate client on the store's own endpoint, so hosts carry the store's port.
  auto client = MakeClient(store_.ServiceEndpoint());
  api::PutBucketReplicationArgs rule;
  rule.Id = "r1";
  rule.Status = "enabled";
  rule.Resource = {"b/*"};
  rule.ReplicateDeletes = "disabled";
  rule.Destination = api::BucketReplicationDescriptor{"backup", "COLD", ""};
  ASSERT_TRUE(client->PutBucketReplicationFromStruct("b", rule, "r1"));
  auto sent = store_.Requests().back();
  // A put that names an id goes to the virtual host, with the bucket prepended.
  EXPECT_EQ(sent.host, "b.bj.nuvyot.com:" + port);
  EXPECT_EQ(sent.query, (fakes::QueryParams{{"id", "r1"}, {"replication", ""}}));
  // The destination's empty third field is omitted, while createTime 0 and an empty destRegion are
  // still written.
  EXPECT_EQ(sent.body,
            R"({"id":"r1","status":"enabled","resource":["b/*"],"replicateDeletes":"disabled",)"
            R"("destination":{"bucket":"backup","storageClass":"COLD"},"createTime":0,"destRegion":""})");

  rule.Id = "r2";
  rule.Destination.reset();
  // With an empty id argument the request carries no id parameter, though the body names r2.
  ASSERT_TRUE(client->PutBucketReplicationFromString("b", api::encodeJson(rule), ""));
  EXPECT_FALSE(store_.Requests().back().HasParam("id"));

  auto read = client->GetBucketReplication("b", "r1");
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_EQ(read->Destination->Bucket, "backup");
  // An optional field never set stays absent after the round trip.
  EXPECT_FALSE(read->ReplicateHistory.has_value());

  auto listed = client->ListBucketReplication("b");
  ASSERT_TRUE(listed) << listed.error().Message();
  sent = store_.Requests().back();
  // Listing uses the bare endpoint host with the bucket in the path, unlike the virtual-host put
  // above.
  EXPECT_EQ(sent.host, "bj.nuvyot.com:" + port);
  EXPECT_EQ(sent.path, "/b");
  EXPECT_TRUE(sent.HasParam("list"));
  // Both rules come back in the order they were put, so r2 is second.
  ASSERT_EQ(listed->Rules.size(), 2u);
  EXPECT_EQ(listed->Rules[1].Id, "r2");

  auto progress = client->GetBucketReplicationProgress("b", "r1");
  ASSERT_TRUE(progress) << progress.error().Message();
  EXPECT_EQ(store_.Requests().back().query,
            (fakes::QueryParams{{"id", "r1"}, {"replicationProgress", ""}}));
  // The percentage is what the fake store reports for r1.
  EXPECT_DOUBLE_EQ(progress->HistoryReplicationPercent, 62.5);

  ASSERT_TRUE(client->DeleteBucketReplication("b", "r1"));
  EXPECT_EQ(store_.Requests().back().Param("id"), "r1");
  // After the delete the same rule reads as 404.
  auto deleted = client->GetBucketReplication("b", "r1");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().ServiceFields()->status_code, 404);
}

}  // namespace
}  // namespace nuv::yot
