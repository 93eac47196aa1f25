// The pure rules of the object-store adapters: storage-class and restore tables, ACL
// takeover, the KS3 region table, the ranged-answer rule and the client cache keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapter_testing.h"
#include "mig_worker/sources/ks3_region.h"
#include "mig_worker/sources/source_acl.h"
#include "mig_worker/sources/source_clients.h"
#include "mig_worker/sources/source_read.h"
#include "mig_worker/sources/source_storage_class.h"
#include "sourcesdk/cos_client.h"
#include "sourcesdk/ks3_client.h"
#include "sourcesdk/s3_client.h"

namespace worker {
namespace {

// 2006-01-02 15:04:05 UTC.
constexpr int64_t kNow = 1136214245;
// The expiry is one day after kNow, so an archived object with this header counts as restored and
// readable.
const std::string kRestored = "ongoing-request=\"false\", expiry-date=\"Tue, 03 Jan 2006 15:04:05 GMT\"";
// The expiry is one day before kNow, so the restore counts as expired.
const std::string kExpired = "ongoing-request=\"false\", expiry-date=\"Sun, 01 Jan 2006 15:04:05 GMT\"";
// A restore still in progress carries no expiry and is refused like an unrestored object.
const std::string kOngoing = "ongoing-request=\"true\"";

// One row of the table test: the table name is used only in the trace, and the rules, class and
// restore header go to MapStorageClass.
struct ClassCase {
  const char* table;
  // A view of one of the adapter rule tables, which outlive the cases.
  std::span<const StorageClassRule> rules;
  std::string source;
  std::string restore;
  std::string want;  // the yot class, or the refusal text
};

TEST(SourceStorageClass, EachAdapterTable) {
  // Both refusal formats carry a single %s, filled with the source class.
  const std::string notSupport = "source storage class: %s not support";
  const std::string thawing = "source storage class: %s not allow download, it must be retrieved after thawing";
  // Replaces the first "%s" (2 characters) in the copied format; refused(notSupport, "GLACIER")
  // gives "source storage class: GLACIER not support".
  auto refused = [](std::string format, const std::string& cls) { return format.replace(format.find("%s"), 2, cls); };
  // An empty class maps to STANDARD in the yot, S3 and OBS tables but is refused by KS3. Archived
  // classes pass only with kRestored, and classes missing from a table get the not-support text.
  const std::vector<ClassCase> cases = {
      {"yot", kYotStorageClasses, "", "", "STANDARD"},
      {"yot", kYotStorageClasses, "MAZ_STANDARD", "", "STANDARD"},
      {"yot", kYotStorageClasses, "MAZ_STANDARD_IA", "", "STANDARD_IA"},
      {"yot", kYotStorageClasses, "COLD", "", "COLD"},
      {"yot", kYotStorageClasses, "ARCHIVE", kRestored, "ARCHIVE"},
      {"yot", kYotStorageClasses, "ARCHIVE", kExpired, refused(thawing, "ARCHIVE")},
      {"yot", kYotStorageClasses, "ARCHIVE", kOngoing, refused(thawing, "ARCHIVE")},
      {"yot", kYotStorageClasses, "GLACIER", "", refused(notSupport, "GLACIER")},
      {"s3", kS3StorageClasses, "", "", "STANDARD"},
      // S3-compatible stores report the default class explicitly.
      {"s3", kS3StorageClasses, "STANDARD", "", "STANDARD"},
      {"s3", kS3StorageClasses, "INTELLIGENT_TIERING", "", "STANDARD"},
      {"s3", kS3StorageClasses, "ONEZONE_IA", "", "STANDARD_IA"},
      {"s3", kS3StorageClasses, "GLACIER", kRestored, "COLD"},
      {"s3", kS3StorageClasses, "GLACIER", "", refused(thawing, "GLACIER")},
      {"s3", kS3StorageClasses, "DEEP_ARCHIVE", kRestored, "ARCHIVE"},
      {"s3", kS3StorageClasses, "DEEP_ARCHIVE", kExpired, refused(thawing, "DEEP_ARCHIVE")},
      {"s3", kS3StorageClasses, "GLACIER_IR", "", refused(notSupport, "GLACIER_IR")},
      {"cos", kCosStorageClasses, "MAZ_STANDARD_IA", "", "STANDARD_IA"},
      {"cos", kCosStorageClasses, "ARCHIVE", kRestored, "COLD"},
      {"cos", kCosStorageClasses, "DEEP_ARCHIVE", kRestored, "ARCHIVE"},
      {"cos", kCosStorageClasses, "DEEP_ARCHIVE", kOngoing, refused(thawing, "DEEP_ARCHIVE")},
      {"cos", kCosStorageClasses, "INTELLIGENT_TIERING", "", refused(notSupport, "INTELLIGENT_TIERING")},
      {"obs", kObsStorageClasses, "", "", "STANDARD"},
      {"obs", kObsStorageClasses, "WARM", "", "STANDARD_IA"},
      {"obs", kObsStorageClasses, "COLD", kRestored, "COLD"},
      {"obs", kObsStorageClasses, "COLD", "", refused(thawing, "COLD")},
      {"obs", kObsStorageClasses, "STANDARD_IA", "", refused(notSupport, "STANDARD_IA")},
      {"ks3", kKs3StorageClasses, "STANDARD", "", "STANDARD"},
      {"ks3", kKs3StorageClasses, "STANDARD_IA", "", "STANDARD_IA"},
      {"ks3", kKs3StorageClasses, "ARCHIVE", kRestored, "COLD"},
      {"ks3", kKs3StorageClasses, "ARCHIVE", kExpired, refused(thawing, "ARCHIVE")},
      {"ks3", kKs3StorageClasses, "", "", refused(notSupport, "")},
  };
  // SCOPED_TRACE tags each failure with the table, class and restore header of its row.
  for (const ClassCase& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " " + c.source + " " + c.restore);
    // kNow is passed as the current time, so the expiry comparisons do not depend on the clock of
    // the run.
    auto got = MapStorageClass(c.rules, c.source, c.restore, kNow);
    // A success is compared as the class and a failure as its message, against the same want.
    EXPECT_EQ(got.has_value() ? *got : got.error().Message(), c.want);
  }
}

TEST(SourceStorageClass, ObsOneDigitDayIsPadded) {
  // The day "2" has one digit, unlike the two-digit form of kRestored.
  const std::string oneDigit = "ongoing-request=\"false\", expiry-date=\"Mon, 2 Jan 2006 15:04:06 GMT\"";
  // Only the day gets a leading zero; headers whose day already has two digits, or that carry no
  // expiry, come back unchanged.
  EXPECT_EQ(padObsRestoreDate(oneDigit), "ongoing-request=\"false\", expiry-date=\"Mon, 02 Jan 2006 15:04:06 GMT\"");
  EXPECT_EQ(padObsRestoreDate(kRestored), kRestored);
  EXPECT_EQ(padObsRestoreDate(kOngoing), kOngoing);
  // The padded expiry lies one second after kNow, so the object is readable at kNow and refused at
  // kNow + 1: an expiry equal to the current time counts as expired.
  EXPECT_EQ(*MapStorageClass(kObsStorageClasses, "COLD", padObsRestoreDate(oneDigit), kNow), "COLD");
  EXPECT_FALSE(MapStorageClass(kObsStorageClasses, "COLD", padObsRestoreDate(oneDigit), kNow + 1).has_value());
}

TEST(SourceAcl, YotGrantsToEveryone) {
  using nuv::yot::api::GetObjectAclResult;
  using nuv::yot::api::GrantType;
  // Builds one grant listing the given grantee ids, all sharing the given permissions.
  auto grant = [](std::vector<std::string> ids, std::vector<std::string> permissions) {
    GrantType g;
    for (auto& id : ids) g.Grantee.push_back({id});
    g.Permission = std::move(permissions);
    return g;
  };
  // Only a grant whose sole grantee is "*" with READ among its permissions gives public-read. "*"
  // listed together with another grantee, "*" with WRITE only, a named grantee, or no grants at
  // all stay private.
  const std::vector<std::pair<std::vector<GrantType>, std::string>> cases = {
      {{grant({"owner"}, {"FULL_CONTROL"}), grant({"*"}, {"READ", "WRITE"})}, "public-read"},
      {{grant({"*", "someone"}, {"READ"})}, "private"},
      {{grant({"*"}, {"WRITE"})}, "private"},
      {{grant({"someone"}, {"READ"})}, "private"},
      {{}, "private"},
  };
  for (const auto& [grants, want] : cases) {
    GetObjectAclResult acl;
    acl.AccessControlList = grants;
    EXPECT_EQ(YotCannedAcl(acl), want);
  }
}

TEST(SourceAcl, OnlyTheAllUsersGroupMakesAnObjectPublic) {
  using sourcesdk::Grant;
  // The AllUsers group URI as the S3 client defines it; each canned-ACL check below compares
  // against it.
  const std::string s3 = std::string(sourcesdk::s3::kAllUsersGroupUri);
  auto grantOf = [](std::string type, std::string uri, std::string permission) {
    Grant g;
    g.grantee_type = std::move(type);
    g.grantee_uri = std::move(uri);
    g.permission = std::move(permission);
    return g;
  };
  // Only a Group grant carrying this exact URI with READ gives public-read. WRITE to that group,
  // READ to the authenticated-users group, and grants without a URI stay private.
  const std::vector<std::pair<Grant, std::string>> cases = {
      {grantOf("Group", s3, "READ"), "public-read"},
      {grantOf("Group", s3, "WRITE"), "private"},
      {grantOf("Group", "http://acs.amazonaws.com/groups/global/AuthenticatedUsers", "READ"), "private"},
      // A user grant without id and name is no public grant.
      {grantOf("CanonicalUser", "", "READ"), "private"},
      {grantOf("", "", "READ"), "private"},
  };
  for (const auto& [grant, want] : cases) {
    SCOPED_TRACE(grant.grantee_type + " " + grant.grantee_uri + " " + grant.permission);
    sourcesdk::AccessControlPolicy policy;
    policy.grants = {grant};
    EXPECT_EQ(AllUsersReadCannedAcl(policy, s3), want);
  }
  // The XML answer of a public-read object, as the S3 documentation shows it.
  auto policy = sourcesdk::ParseXmlAccessControlPolicy(
      "<AccessControlPolicy xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Owner><ID>o</ID></Owner>"
      "<AccessControlList><Grant><Grantee xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xsi:type=\"CanonicalUser\"><ID>o</ID></Grantee><Permission>FULL_CONTROL</Permission></Grant>"
      "<Grant><Grantee xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:type=\"Group\">"
      "<URI>http://acs.amazonaws.com/groups/global/AllUsers</URI></Grantee><Permission>READ</Permission>"
      "</Grant></AccessControlList></AccessControlPolicy>");
  ASSERT_TRUE(policy.has_value());
  EXPECT_EQ(AllUsersReadCannedAcl(*policy, s3), "public-read");
  // The same policy checked against the KS3 group URI stays private, so the match is on the exact
  // URI passed in and not on the group type.
  EXPECT_EQ(AllUsersReadCannedAcl(*policy, sourcesdk::ks3::kAllUsersGroupUri), "private");
}

TEST(Ks3Region, FirstHostLabelWithOrWithoutScheme) {
  // The endpoint-to-region table holds 20 entries.
  EXPECT_EQ(ks3EndpointToRegion().size(), 20u);
  // The region comes from the first host label whatever the scheme or trailing slash; a label not
  // in the table, or another host, gives an empty region.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ks3-cn-hk-1.ksyuncs.com", "HONGKONG"},
      {"https://ks3-cn-hk-1.ksyuncs.com", "HONGKONG"},
      {"http://ks3-cn-beijing-internal.ksyuncs.com/", "BEIJING"},
      {"ks3-gov-beijing.ksyuncs.com", "GOV_BEIJING"},
      {"ks3-cn-tokyo.ksyuncs.com", ""},
      {"https://ks3.example.com", ""},
  };
  for (const auto& [endpoint, region] : cases) EXPECT_EQ(ks3RegionOf(endpoint), region) << endpoint;
}

TEST(RangeAnswer, A206OfThatRangeOrA200OfTheWholeObject) {
  // Asks for bytes 10 to 19 inclusive, 10 bytes of a 30-byte object.
  const YotUploadInfo part = testing::Part(10, 19);
  const YotUploadInfo first = testing::Part(0, 9);
  const YotUploadInfo whole = testing::Whole(30);
  struct Case {
    int status;
    std::string contentRange;
    YotUploadInfo info;
    int64_t objectLength;
    bool ok;
  };
  // A 206 must carry a Content-Range naming exactly the asked bounds, while the total may be "*".
  // A 200 passes only when the asked range covers the whole object, as Part(0, 9) does for a
  // 10-byte object.
  const std::vector<Case> cases = {
      {206, "bytes 10-19/30", part, 30, true},
      {206, "bytes 10-19/*", part, 30, true},
      {206, "bytes 0-9/30", part, 30, false},
      {206, "", part, 30, false},
      {200, "", part, 30, false},   // the server ignored Range
      {200, "", first, 30, false},  // the first part only, not the whole object
      {200, "", first, 10, true},   // the range is the whole object
      {200, "", whole, 30, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.contentRange + " " + std::to_string(c.info.rangeStart));
    // Only whether the check passes is compared, not its error text.
    EXPECT_EQ(CheckRangeAnswer(c.status, c.contentRange, c.info, c.objectLength).has_value(), c.ok);
  }
  // RangeOf renders inclusive bounds as a Range header value, and gives no header at all for a
  // whole-object read.
  EXPECT_EQ(RangeOf(part), "bytes=10-19");
  EXPECT_EQ(RangeOf(whole), std::nullopt);
}

TEST(ClientCacheKey, DifferentTuplesNeverShareAKey) {
  // Plain concatenation would turn both tuples into "abc"; the keys differ, so the field
  // boundaries are part of the key.
  EXPECT_NE(ClientCacheKey("s3", {"ab", "c"}), ClientCacheKey("s3", {"a", "bc"}));
  // The client kind is part of the key, so two kinds with the same fields never share a cached
  // client.
  EXPECT_NE(ClientCacheKey("s3", {"a", "b"}), ClientCacheKey("cos", {"a", "b"}));
  // A single field that contains separator-like text still differs from the two-field tuple.
  EXPECT_NE(ClientCacheKey("s3", {"a|1:b"}), ClientCacheKey("s3", {"a", "b"}));
  // Equal tuples give equal keys, which is what lets the cache hand back the same client.
  EXPECT_EQ(ClientCacheKey("s3", {"a", "b"}), ClientCacheKey("s3", {"a", "b"}));
}

}  // namespace
}  // namespace worker
