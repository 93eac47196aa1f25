// The archive rule of the stores that restore on demand, and the class tables around it.
#include <gtest/gtest.h>

#include <string>

#include "mig_worker/sources/archive_restore.h"
#include "mig_worker/sources/kodo_source.h"
#include "mig_worker/sources/oss_source.h"
#include "mig_worker/sources/tos_source.h"

namespace worker {
namespace {

constexpr int64_t kNow = 1'700'000'000;  // Tue, 14 Nov 2023 22:13:20 GMT
// kRestored's expiry lies exactly one day (86400 s) after kNow, and kExpired's one day before it.
constexpr const char* kRestored =
    "ongoing-request=\"false\", expiry-date=\"Wed, 15 Nov 2023 22:13:20 GMT\"";
constexpr const char* kExpired =
    "ongoing-request=\"false\", expiry-date=\"Mon, 13 Nov 2023 22:13:20 GMT\"";

// Builds a service error whose text is the exact string the table expects back, e.g. status 403
// and code AccessDenied give "oss: status 403, code AccessDenied".
platform::Error ServiceError(int status, const std::string& code) {
  return platform::Error::Service({.code = code, .message = "m", .request_id = "r", .status_code = status},
                                  "oss: status " + std::to_string(status) + ", code " + code);
}

// applyArchiveRule takes the store name, the restore record, the current time, a log id and a
// callback that sends a restore. The callback is counted to show when a restore is actually
// requested.
TEST(ArchiveRule, RestoreRecordsAndRestoreAnswers) {
  const std::string resend = "[logid:7] oss restore task, resend to task service";
  struct Case {
    const char* name;
    std::string record;
    // The result the callback returns; {} is success.
    platform::Result<void> restoreAnswer;
    int wantRequests;
    std::string wantError;  // empty: no error
    bool wantReadable;
  };
  // With no record, one restore is sent and the task is sent back with the resend error, and 409
  // RestoreAlreadyInProgress counts the same way. Other refusals pass through unchanged. A running
  // restore sends nothing, and a finished or unrecognised record decides readability with no
  // error.
  const Case cases[] = {
      {"no record starts a restore", "", {}, 1, resend, false},
      {"a restore refused as already running waits too", "",
       platform::Fail(ServiceError(409, "RestoreAlreadyInProgress")), 1, resend, false},
      {"a refused restore fails", "", platform::Fail(ServiceError(403, "AccessDenied")), 1,
       "oss: status 403, code AccessDenied", false},
      {"a running restore waits without a request", "ongoing-request=\"true\"", {}, 0, resend, false},
      {"a restored copy is read", kRestored, {}, 0, "", true},
      {"an expired copy is not", kExpired, {}, 0, "", false},
      {"a record of another shape is not", "ongoing-request=\"false\"", {}, 0, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int requests = 0;
    // The log id 7 shows up as "[logid:7]" in the resend message.
    auto readable = applyArchiveRule("oss", c.record, kNow, 7, [&] {
      ++requests;
      return c.restoreAnswer;
    });
    EXPECT_EQ(requests, c.wantRequests);
    if (!c.wantError.empty()) {
      ASSERT_FALSE(readable.has_value());
      EXPECT_EQ(readable.error().Message(), c.wantError);
    } else {
      ASSERT_TRUE(readable.has_value()) << readable.error().Message();
      EXPECT_EQ(*readable, c.wantReadable);
    }
  }
}

// restoreStateOf maps a record and a time to one of four states. kNow + 86400 is exactly
// kRestored's expiry second.
TEST(ArchiveRule, RestoreStatesAtTheExpiry) {
  EXPECT_EQ(restoreStateOf("", kNow), RestoreState::kNone);
  EXPECT_EQ(restoreStateOf("ongoing-request=\"true\"", kNow), RestoreState::kRunning);
  EXPECT_EQ(restoreStateOf(kRestored, kNow), RestoreState::kReadable);
  // The copy is gone at its expiry second.
  EXPECT_EQ(restoreStateOf(kRestored, kNow + 86400), RestoreState::kUnreadable);
}

// Write access is dropped from public-read-write, and any value other than public-read, including
// "default", becomes private.
TEST(AclTakeover, OssCannedAcls) {
  EXPECT_EQ(ossCannedAcl("public-read"), "public-read");
  EXPECT_EQ(ossCannedAcl("public-read-write"), "public-read");
  EXPECT_EQ(ossCannedAcl("private"), "private");
  EXPECT_EQ(ossCannedAcl("default"), "private");
}

sourcesdk::Grant MakeGrant(std::string type, std::string canned, std::string id, std::string permission) {
  sourcesdk::Grant grant;
  grant.grantee_type = std::move(type);
  grant.grantee_canned = std::move(canned);
  grant.grantee_id = std::move(id);
  grant.permission = std::move(permission);
  return grant;
}

// Only a Group grantee whose canned name is AllUsers, with READ or FULL_CONTROL, yields
// public-read. WRITE alone, another group, or a CanonicalUser whose id happens to be "AllUsers"
// stays private.
TEST(AclTakeover, TosGrantsOfTheAllUsersGroup) {
  struct Case {
    sourcesdk::Grant grant;
    const char* want;
  };
  const Case cases[] = {
      {MakeGrant("Group", "AllUsers", "", "READ"), "public-read"},
      {MakeGrant("Group", "AllUsers", "", "FULL_CONTROL"), "public-read"},
      {MakeGrant("Group", "AllUsers", "", "WRITE"), "private"},
      {MakeGrant("Group", "AuthenticatedUsers", "", "READ"), "private"},
      {MakeGrant("CanonicalUser", "", "AllUsers", "READ"), "private"},
      {MakeGrant("CanonicalUser", "", "1", "public-read"), "private"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.grant.grantee_canned + " " + c.grant.permission);
    sourcesdk::AccessControlPolicy policy;
    // The owner's FULL_CONTROL grant comes first, so the rule must look past it, and that grant
    // alone must not make the object public.
    policy.grants = {MakeGrant("CanonicalUser", "", "owner", "FULL_CONTROL"), c.grant};
    EXPECT_EQ(tosCannedAcl(policy), c.want);
  }
}

// Kodo file types 0–3 map to four class names; 4 and -1 fail with the raw number in the message.
TEST(KodoClasses, FileTypes) {
  EXPECT_EQ(kodoStorageClass(0).value_or(""), "STANDARD");
  EXPECT_EQ(kodoStorageClass(1).value_or(""), "STANDARD_IA");
  EXPECT_EQ(kodoStorageClass(2).value_or(""), "COLD");
  EXPECT_EQ(kodoStorageClass(3).value_or(""), "ARCHIVE");
  for (int type : {4, -1}) {
    auto refused = kodoStorageClass(type);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().Message(), "source storage class: " + std::to_string(type) + " not support");
  }
}

}  // namespace
}  // namespace worker
