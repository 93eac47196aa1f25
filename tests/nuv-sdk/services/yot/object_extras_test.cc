/*
 * Exercises object operations beyond plain put and get against the fake store. It covers single,
 * versioned and batch deletes, restoring archived objects, symlinks, tags, ACLs written in each of
 * their ways, answers whose keys are capitalized, and select queries. Each test starts with k1, k2
 * and k3 stored directly in bucket b, each holding its own key as data, and many checks read the
 * last request the store saw. To check that bad arguments are refused, a test clears the store's
 * requests first and expects the list to stay empty, showing the client stopped before sending.
 */
#include <functional>

#include "nuv-sdk/services/yot/client.h"
#include "tests/nuv-sdk/services/yot/yot_fixture.h"

namespace nuv::yot {
namespace {

using Call = std::function<platform::Result<void>(Client&)>;

// Seeds each test through Put, which writes straight into the store and so sends no client
// request.
class ObjectExtrasTest : public YotStoreTest {
 protected:
  void SetUp() override {
    YotStoreTest::SetUp();
    for (const char* key : {"k1", "k2", "k3"}) Put(key, key);
  }
  void Put(const std::string& key, const std::string& data, const std::string& storage_class = "STANDARD") {
    fakes::StoredObject object;
    object.data = std::make_shared<const std::string>(data);
    object.storage_class = storage_class;
    store_.PutObject("b", key, object);
  }
};

TEST_F(ObjectExtrasTest, DeletesOneVersionOrManyObjects) {
  ASSERT_TRUE(client_->DeleteObject("b", "k1"));
  EXPECT_EQ(store_.Requests().back().method, "DELETE");
  // A plain delete carries no versionId parameter; the versioned form below adds one.
  EXPECT_FALSE(store_.Requests().back().HasParam("versionId"));
  EXPECT_FALSE(store_.GetObject("b", "k1"));
  ASSERT_TRUE(client_->DeleteObjectVersion("b", "k2", "v7"));
  EXPECT_EQ(store_.Requests().back().Param("versionId"), "v7");

  // k1 was deleted above, so it is stored again before the batch delete.
  Put("k1", "again");
  auto all = client_->DeleteMultipleObjectsFromKeyList("b", {"k3", "k1"});
  ASSERT_TRUE(all) << all.error().Message();
  auto sent = store_.Requests().back();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.path, "/b");
  EXPECT_TRUE(sent.HasParam("delete"));
  EXPECT_EQ(sent.Header("Content-Type"), "application/json; charset=utf-8");
  // The batch body lists the keys in the order they were given.
  EXPECT_EQ(sent.body, R"({"objects":[{"key":"k3"},{"key":"k1"}]})");
  EXPECT_TRUE(all->Errors.empty()) << "an empty answer is not decoded";

  Put("k1", "again");
  // The struct form names one stored key and one absent key; only the absent key comes back as an
  // error, with code NoSuchKey.
  auto some = client_->DeleteMultipleObjectsFromStruct("b", {{{"k1"}, {"gone"}}});
  ASSERT_TRUE(some) << some.error().Message();
  ASSERT_EQ(some->Errors.size(), 1u);
  EXPECT_EQ(some->Errors[0].Key, "gone");
  EXPECT_EQ(some->Errors[0].Code, "NoSuchKey");

  store_.ClearRequests();
  // An empty key list and a null body are both refused without a request being sent.
  auto empty = client_->DeleteMultipleObjectsFromKeyList("b", {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), "the key list to be deleted is empty");
  auto none = client_->DeleteMultipleObjects("b", nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "DeleteMultipleObjects body should not be emtpy");
  EXPECT_TRUE(store_.Requests().empty());
}

TEST_F(ObjectExtrasTest, RestoresArchivedObjectsForValidTiersAndDays) {
  Put("cold", "frozen", "ARCHIVE");
  // Restoring an ARCHIVE object sends the days and tier as headers, and the object then reports a
  // restore in progress.
  ASSERT_TRUE(client_->RestoreObject("b", "cold", 3, "Expedited"));
  const auto sent = store_.Requests().back();
  EXPECT_TRUE(sent.HasParam("restore"));
  EXPECT_EQ(sent.Header("x-nuv-restore-days"), "3");
  EXPECT_EQ(sent.Header("x-nuv-restore-tier"), "Expedited");
  auto head = client_->GetObjectMeta("b", "cold");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->NuvRestore, "ongoing-request=\"true\"");
  // k1 is STANDARD, so the store refuses to restore it.
  auto standard = client_->RestoreObject("b", "k1", 1, "Standard");
  ASSERT_FALSE(standard);
  EXPECT_EQ(standard.error().ServiceFields()->code, "InvalidObjectState");

  store_.ClearRequests();
  // Days of 0 and -1 are refused, and the tier is matched with its letter case. The case with 0
  // days and Bulk reports the tier, not the days, so the tier is checked first.
  for (const auto& [days, tier, want] : std::vector<std::tuple<int64_t, std::string, std::string>>{
           {0, "Standard", "invalid restore days"},
           {-1, "Expedited", "invalid restore days"},
           {0, "Bulk", "invalid restore tier"},
           {5, "standard", "invalid restore tier"}}) {
    auto refused = client_->RestoreObject("b", "cold", days, tier);
    ASSERT_FALSE(refused) << tier;
    EXPECT_EQ(refused.error().Message(), want);
    EXPECT_FALSE(refused.error().IsClientError()) << "a plain error";
  }
  EXPECT_TRUE(store_.Requests().empty());
}

TEST_F(ObjectExtrasTest, LinksObjectsAndReadsTheLinkBack) {
  // Without arguments the link points at key k1 in the same bucket, and GetSymlink returns the
  // bare key.
  ASSERT_TRUE(client_->PutSymlink("b", "k1", "same-bucket", nullptr));
  EXPECT_EQ(store_.Requests().back().Header("x-nuv-symlink-target"), "k1");
  EXPECT_EQ(client_->GetSymlink("b", "same-bucket"), "k1");

  api::PutSymlinkArgs args;
  args.ForbidOverwrite = "true";
  args.StorageClass = "COLD";
  args.UserMeta = {{"why", "alias"}};
  args.SymlinkBucket = "other";
  ASSERT_TRUE(client_->PutSymlink("b", "dir/t", "cross", &args));
  const auto sent = store_.Requests().back();
  EXPECT_TRUE(sent.HasParam("symlink"));
  EXPECT_EQ(sent.Header("x-nuv-forbid-overwrite"), "true");
  EXPECT_EQ(sent.Header("x-nuv-storage-class"), "COLD");
  EXPECT_EQ(sent.Header("x-nuv-meta-why"), "alias");
  EXPECT_EQ(sent.Header("x-nuv-symlink-bucket"), "other");
  EXPECT_EQ(client_->GetSymlink("b", "cross"), "yot://other/dir/t");
  // ForbidOverwrite makes a second link under the same name fail with 409.
  auto taken = client_->PutSymlink("b", "k2", "cross", &args);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().ServiceFields()->status_code, 409);

  store_.ClearRequests();
  // field 0 sets ForbidOverwrite and field 1 sets StorageClass. "yes" is refused for
  // ForbidOverwrite, ARCHIVE is refused for links, and lowercase storage classes are refused.
  for (const auto& [field, value, want] : std::vector<std::tuple<int, std::string, std::string>>{
           {0, "yes", "invalid forbid overwrite val,yes"},
           {1, "ARCHIVE", "archive storage class not support"},
           {1, "cold", "invalid storage class val,cold"}}) {
    api::PutSymlinkArgs bad;
    (field == 0 ? bad.ForbidOverwrite : bad.StorageClass) = value;
    auto refused = client_->PutSymlink("b", "k1", "l", &bad);
    ASSERT_FALSE(refused) << value;
    EXPECT_EQ(refused.error().Message(), want);
    EXPECT_TRUE(refused.error().IsClientError());
  }
  EXPECT_TRUE(store_.Requests().empty());
}

TEST_F(ObjectExtrasTest, WritesTagsAsPairsAndReadsThemAsAnObject) {
  // The nested braces build one tag set holding one tag info with two key and value pairs.
  api::PutObjectTagArgs tags{{{{{"team", "data"}, {"tier", "gold"}}}}};
  ASSERT_TRUE(client_->PutObjectTag("b", "k1", &tags));
  auto sent = store_.Requests().back();
  EXPECT_TRUE(sent.HasParam("tagging"));
  EXPECT_EQ(sent.body,
            R"({"tagSet":[{"tagInfo":[{"key":"team","value":"data"},{"key":"tier","value":"gold"}]}]})");
  // Reading turns the tag pairs into one JSON object that maps each key to its value.
  auto read = client_->GetObjectTag("b", "k1");
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_EQ(*read, (nlohmann::json{{"team", "data"}, {"tier", "gold"}}));

  ASSERT_TRUE(client_->DeleteObjectTag("b", "k1"));
  EXPECT_EQ(store_.Requests().back().method, "DELETE");
  // After deletion the tags read back as an empty object.
  EXPECT_EQ(client_->GetObjectTag("b", "k1"), nlohmann::json::object());

  // A null argument is still sent, as the JSON body null, and the request fails.
  auto absent = client_->PutObjectTag("b", "k1", nullptr);
  ASSERT_FALSE(absent);
  EXPECT_EQ(store_.Requests().back().body, "null");

  // Each raw answer breaks one level of the tagSet, tagInfo and tags nesting, and its error names
  // that level.
  for (const auto& [raw, want] : std::vector<std::pair<std::string, std::string>>{
           {R"({"tagSet":[]})", "decode tagSet error"},
           {R"({"tagSet":["x"]})", "decode tagInfo error"},
           {R"({"tagSet":[{"tagInfo":[]}]})", "decode tags error"}}) {
    auto parsed = api::ParseObjectTagResult(raw);
    ASSERT_FALSE(parsed) << raw;
    EXPECT_EQ(parsed.error().Message(), want);
  }
}

TEST_F(ObjectExtrasTest, WritesTheAclInExactlyOneWay) {
  struct Case {
    const char* name;
    Call put;
    std::string header;
    std::string want_value;
    std::string want_acl;
  };
  // Each case writes the ACL one way and names the header that carries it and the ACL the store
  // then holds. Granting READ to * makes the object public-read, while full control for a single
  // user leaves it private.
  const std::vector<Case> cases = {
      {"canned", [](Client& c) { return c.PutObjectAclFromCanned("b", "k1", "public-read"); },
       "x-nuv-acl", "public-read", "public-read"},
      {"grant read", [](Client& c) { return c.PutObjectAclGrantRead("b", "k1", {"*", "u2"}); },
       "x-nuv-grant-read", R"(id="*",id="u2")", "public-read"},
      {"grant full control",
       [](Client& c) { return c.PutObjectAclGrantFullControl("b", "k1", {"u1"}); },
       "x-nuv-grant-full-control", R"(id="u1")", "private"},
      {"struct",
       [](Client& c) {
         api::GrantType grant;
         grant.Grantee = {{"*"}};
         grant.Permission = {"READ"};
         return c.PutObjectAclFromStruct("b", "k1", api::PutObjectAclArgs{{grant}});
       },
       "Content-Type", "application/json;charset=utf-8", "public-read"},
  };
  for (const auto& c : cases) {
    // Deleting the ACL first resets the object to private, so each case starts from the same
    // state.
    ASSERT_TRUE(client_->DeleteObjectAcl("b", "k1")) << c.name;
    EXPECT_EQ(store_.GetObject("b", "k1")->acl, "private");
    auto put = c.put(*client_);
    ASSERT_TRUE(put) << c.name << ": " << put.error().Message();
    const auto sent = store_.Requests().back();
    EXPECT_TRUE(sent.HasParam("acl")) << c.name;
    EXPECT_EQ(sent.Header(c.header), c.want_value) << c.name;
    EXPECT_EQ(store_.GetObject("b", "k1")->acl, c.want_acl) << c.name;
  }

  // An unknown canned ACL is sent without the header, and the request fails.
  auto unknown = client_->PutObjectAclFromCanned("b", "k1", "authenticated-read");
  EXPECT_FALSE(store_.Requests().back().HasHeader("x-nuv-acl")) << "sent, with no ACL header";
  EXPECT_FALSE(unknown);

  store_.ClearRequests();
  auto body = NewBodyFromString("{}");
  // These calls give no method, a canned ACL together with a grant, and a body together with a
  // grant. Each is refused with the same message, so exactly one method must be given.
  for (const auto& call : std::vector<Call>{
           [](Client& c) {
             return api::PutObjectAcl(c, "b", "k1", "", nullptr, {}, {}, *c.YotContext);
           },
           [](Client& c) {
             return api::PutObjectAcl(c, "b", "k1", "authenticated-read", nullptr, {"u"}, {},
                                      *c.YotContext);
           },
           [&](Client& c) {
             return api::PutObjectAcl(c, "b", "k1", "", &*body, {}, {"u"}, *c.YotContext);
           }}) {
    auto refused = call(*client_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().Message(), "YOT only support one acl setting method at the same time");
  }
  EXPECT_TRUE(store_.Requests().empty());
}

// A grantee id travels between double quotes in a comma-separated header list: one that could
// close its quotes early, or add grantees of its own, is refused before anything is sent.
TEST_F(ObjectExtrasTest, RefusesGranteeIdsThatCouldAddGrantees) {
  store_.ClearRequests();
  // Ids holding a quote, comma, backslash, control byte, tab or DEL are each tried inside a list
  // and alone, in both grant headers.
  for (const std::string& id :
       {std::string(R"(u1",id="*)"), std::string("u1,*"), std::string(R"(u1\)"), std::string("u1\x01"),
        std::string("u1\tu2"), std::string("u1\x7f")}) {
    SCOPED_TRACE(id);
    for (const auto& put : std::vector<Call>{
             [&](Client& c) { return c.PutObjectAclGrantRead("b", "k1", {"u0", id}); },
             [&](Client& c) { return c.PutObjectAclGrantFullControl("b", "k1", {id}); }}) {
      auto refused = put(*client_);
      ASSERT_FALSE(refused);
      EXPECT_TRUE(refused.error().IsClientError());
      EXPECT_TRUE(refused.error().Message().starts_with("invalid grantee id ")) << refused.error().Message();
    }
  }
  EXPECT_TRUE(store_.Requests().empty());
}

TEST_F(ObjectExtrasTest, ReadsAnswersWhateverTheCaseOfTheirKeys) {
  ASSERT_TRUE(client_->PutObjectAclGrantRead("b", "k1", {"*"}));
  api::PutObjectTagArgs tags{{{{{"team", "data"}}}}};
  ASSERT_TRUE(client_->PutObjectTag("b", "k1", &tags));
  // The next two GETs, the ACL read and the tag read, get their answers back with capitalized
  // keys.
  store_.AddFault(fakes::Fault::RewriteBody(&CapitalizedJsonKeys).OnMethod("GET").Times(2));

  auto acl = client_->GetObjectAcl("b", "k1");
  ASSERT_TRUE(acl) << acl.error().Message();
  // The ACL holds two grants, and the second is the READ grant to * given above.
  ASSERT_EQ(acl->AccessControlList.size(), 2u);
  ASSERT_EQ(acl->AccessControlList[1].Grantee.size(), 1u);
  EXPECT_EQ(acl->AccessControlList[1].Grantee[0].Id, "*");
  EXPECT_EQ(acl->AccessControlList[1].Permission, std::vector<std::string>{"READ"});

  auto read = client_->GetObjectTag("b", "k1");
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_EQ(*read, (nlohmann::json{{"Team", "data"}})) << "tag keys are data, not field names";
}

TEST_F(ObjectExtrasTest, SelectsWithTheTypeInTheQueryAndStreamsTheAnswer) {
  api::SelectObjectArgs args;
  // Fields left as std::nullopt are sent as JSON null, as the expected body shows.
  args.SelectRequest = api::SelectObjectRequest{
      "c2VsZWN0ICogZnJvbSBvYmplY3Q=", "SQL",
      api::SelectObjectInput{"NONE", std::map<std::string, std::string>{{"fileHeaderInfo", "NONE"}},
                             std::nullopt},
      std::nullopt, api::SelectObjectProgress{true}};
  auto result = client_->SelectObject("b", "k1", args);
  ASSERT_TRUE(result) << result.error().Message();
  // The fake answers the select with the stored data, which for k1 is its own key.
  EXPECT_EQ(ReadAll(result->Body()), "k1");
  const auto sent = store_.Requests().back();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_TRUE(sent.HasParam("select"));
  EXPECT_TRUE(sent.HasParam("type"));
  // An empty SelectType still sends type, as a key with no = sign.
  EXPECT_EQ(sent.target.find("type="), std::string::npos) << "an empty type is a bare key";
  EXPECT_EQ(sent.body,
            R"({"selectRequest":{"expression":"c2VsZWN0ICogZnJvbSBvYmplY3Q=","expressionType":"SQL",)"
            R"("inputSerialization":{"compressionType":"NONE","csv":{"fileHeaderInfo":"NONE"},"json":null},)"
            R"("outputSerialization":null,"requestProgress":{"enabled":true}}})");

  // A csv type with no request goes out as type=csv with a body of selectRequest null, and the
  // call fails.
  args.SelectType = "csv";
  args.SelectRequest.reset();
  auto refused = client_->SelectObject("b", "k1", args);
  ASSERT_FALSE(refused);
  EXPECT_EQ(store_.Requests().back().Param("type"), "csv");
  EXPECT_EQ(store_.Requests().back().body, R"({"selectRequest":null})");
}

}  // namespace
}  // namespace nuv::yot
