/*
 * Checks the helpers that turn user options into headers on an http::Request: traffic limit,
 * storage class, canned ACL, user metadata, optional headers and the Expect header, plus the
 * object-tagging encoder, header-key casing, ETag trimming and the default MIME table. Each setter
 * returns a result whose error carries a client-side message, and the tests read the headers back
 * to see what was written. Further tests cover parsing of object-tag results and the JSON body for
 * completing a multipart upload.
 */
#include "nuv-sdk/services/yot/api/request_rules.h"

#include <gtest/gtest.h>

#include "nuv-sdk/services/yot/api/default_mime_map.h"

namespace nuv::yot::api {
namespace {

// Zero and negative limits are accepted and write no header. 819200 and 838860800 are accepted as
// inclusive bounds. One step past either bound is refused, writes nothing, and echoes the value in
// the error.
TEST(RequestRulesTest, TrafficLimitBounds) {
  struct Case {
    int64_t limit;
    bool ok;
    std::string header;
  };
  for (const Case& c : {Case{0, true, ""}, Case{-5, true, ""}, Case{819200, true, "819200"},
                        Case{838860800, true, "838860800"}, Case{819199, false, ""},
                        Case{838860801, false, ""}}) {
    // A fresh request per case, so a header left by one case cannot satisfy the next.
    http::Request request;
    auto set = setTrafficLimit(request, c.limit);
    EXPECT_EQ(set.has_value(), c.ok) << c.limit;
    EXPECT_EQ(request.Header("x-nuv-traffic-limit"), c.header) << c.limit;
    if (!c.ok) {
      EXPECT_TRUE(set.error().IsClientError());
      EXPECT_EQ(set.error().Message(), "TrafficLimit must between 819200 ~ 838860800, current value:" +
                                           std::to_string(c.limit));
    }
  }
}

// One request is shared throughout, so each header check also shows that a refused value left the
// earlier state alone.
TEST(RequestRulesTest, StorageClassAclAndMetadata) {
  http::Request request;
  // An empty class is accepted but writes nothing; lowercase "standard" is refused, so the match
  // is case-sensitive.
  EXPECT_TRUE(validStorageClass(request, ""));
  EXPECT_EQ(request.Header("x-nuv-storage-class"), "");
  auto refused = validStorageClass(request, "standard");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "invalid storage class value: standard");
  EXPECT_TRUE(validStorageClass(request, "MAZ_STANDARD_IA"));
  EXPECT_EQ(request.Header("x-nuv-storage-class"), "MAZ_STANDARD_IA");

  EXPECT_FALSE(validCannedAcl(request, "authenticated-read"));
  EXPECT_EQ(request.Header("x-nuv-acl"), "");
  // "Private" is refused as well, so canned ACL names are matched in exact case too.
  EXPECT_FALSE(validCannedAcl(request, "Private"));
  EXPECT_TRUE(validCannedAcl(request, "public-read"));
  EXPECT_EQ(request.Header("x-nuv-acl"), "public-read");

  // A 32767-character value passes and 32768 fails with MetadataTooLarge; an entry with an empty
  // key is skipped, while an empty value still creates its header.
  EXPECT_TRUE(setUserMetadata(request, {{"k", std::string(32767, 'v')}, {"", "skipped"}, {"e", ""}}));
  EXPECT_EQ(request.Header("x-nuv-meta-k").size(), 32767u);
  EXPECT_TRUE(request.Headers().count("x-nuv-meta-e"));
  EXPECT_FALSE(request.Headers().count("x-nuv-meta-"));
  auto too_large = setUserMetadata(request, {{"k", std::string(32768, 'v')}});
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().Message(), "MetadataTooLarge");

  // Only listed optional names are kept, and only with a non-empty value: "Expires" is dropped for
  // being empty, "X-Other" for not being listed, and "content-type" because the name match is
  // case-sensitive.
  setOptionalNullHeaders(request, {{"Cache-Control", "no-cache"}, {"Expires", ""}, {"X-Other", "1"},
                                   {"content-type", "lower"}});
  EXPECT_EQ(request.Header("Cache-Control"), "no-cache");
  EXPECT_FALSE(request.Headers().count("Expires"));
  EXPECT_FALSE(request.Headers().count("X-Other"));
  EXPECT_FALSE(request.Headers().count("content-type"));
}

TEST(RequestRulesTest, TaggingHeaderKeysAndETags) {
  struct Case {
    std::string tagging;
    bool valid;
    std::string encoded;
  };
  // Pairs are joined by '&' and each needs exactly one '='. A space becomes '+'. A 129-character
  // key is refused, while a 256-character value passes. The 4001-character string is refused.
  for (const Case& c : {Case{"a=1&b=2", true, "a=1&b=2"}, Case{"a=1&b", false, ""},
                        Case{"a=b=c", false, ""}, Case{"k=x y", true, "k=x+y"},
                        Case{std::string(4001, 'a'), false, ""},
                        Case{std::string(129, 'k') + "=v", false, ""},
                        Case{"k=" + std::string(256, 'v'), true, "k=" + std::string(256, 'v')}}) {
    const auto [valid, encoded] = validObjectTagging(c.tagging);
    EXPECT_EQ(valid, c.valid) << c.tagging.substr(0, 20);
    EXPECT_EQ(encoded, c.encoded);
  }
  // Each dash-separated segment starts upper case, and a letter right after a digit is raised too:
  // "a-1b" gives "A-1B".
  EXPECT_EQ(toHttpHeaderKey("x-nuv-content-sha256"), "X-Nuv-Content-Sha256");
  EXPECT_EQ(toHttpHeaderKey("a-1b"), "A-1B");
  // Only a surrounding pair of quotes is removed; an unquoted tag comes back unchanged.
  EXPECT_EQ(trimETag("\"abc\""), "abc");
  EXPECT_EQ(trimETag("abc"), "abc");
}

// The cut is at 1048576 bytes inclusive: one byte less sends no Expect header.
TEST(RequestRulesTest, LargeBodiesAskForContinue) {
  http::Request small;
  setLargeBodyExpect(small, 1048575);
  EXPECT_FALSE(small.Headers().count("Expect"));
  http::Request large;
  setLargeBodyExpect(large, 1048576);
  EXPECT_EQ(large.Header("Expect"), "100-continue");
}

// The per-type counts below add up to the 647 rows (464+28+6+44+4+12+57+31+1). Lookups are
// exact-case, so ".JPG" is absent, and every key starts with a dot.
TEST(DefaultMimeMapTest, HoldsTheStoreRows) {
  const MimeMap& map = GetMimeMap();
  EXPECT_EQ(map.size(), 647u);
  EXPECT_EQ(map.at(".json"), "text/json");
  EXPECT_EQ(map.at(".js"), "text/javascript");
  for (const char* ext : {".bin", ".so", ".iso"}) EXPECT_EQ(map.at(ext), "application/octet-stream");
  EXPECT_FALSE(map.count(".JPG"));
  EXPECT_FALSE(map.count(".gz"));
  std::map<std::string, int> top_level;
  for (const auto& [ext, type] : map) {
    EXPECT_EQ(ext[0], '.');
    // A type without '/' would be counted under its whole string, since find returns npos and
    // substr keeps everything.
    ++top_level[type.substr(0, type.find('/'))];
  }
  const std::map<std::string, int> want = {{"application", 464}, {"audio", 28}, {"chemical", 6},
                                           {"image", 44},        {"message", 4}, {"model", 12},
                                           {"text", 57},         {"video", 31},  {"x-conference", 1}};
  EXPECT_EQ(top_level, want);
}

}  // namespace
}  // namespace nuv::yot::api

#include "nuv-sdk/services/yot/api/multipart.h"
#include "nuv-sdk/services/yot/api/object_tag.h"

namespace nuv::yot::api {
namespace {

// Only the first tagSet element is read, and values keep their JSON type ("b" stays the number 2).
// A missing or empty tagSet, a non-object element and a non-object tagInfo each give their own
// error text.
TEST(ObjectTagResultTest, TakesTheFirstTagInfo) {
  auto tags = ParseObjectTagResult(R"({"tagSet":[{"tagInfo":{"a":"1","b":2}}]})");
  ASSERT_TRUE(tags);
  EXPECT_EQ((*tags)["a"], "1");
  EXPECT_EQ((*tags)["b"], 2);
  struct Case {
    const char* raw;
    const char* error;
  };
  for (const Case& c : {Case{R"({"tagSet":[]})", "decode tagSet error"},
                        Case{R"({"other":1})", "decode tagSet error"},
                        Case{R"({"tagSet":[1]})", "decode tagInfo error"},
                        Case{R"({"tagSet":[{"tagInfo":[]}]})", "decode tags error"}}) {
    auto parsed = ParseObjectTagResult(c.raw);
    ASSERT_FALSE(parsed) << c.raw;
    EXPECT_EQ(parsed.error().Message(), c.error);
  }
  EXPECT_FALSE(ParseObjectTagResult("not json"));
}

// Parts keep the caller's order rather than being sorted, the output has no whitespace, and quotes
// inside an eTag are escaped.
TEST(CompletePartsTest, EncodesPartsInOrderWithoutSpaces) {
  EXPECT_EQ(encodeCompleteParts({{2, "e\"2"}, {1, "e1"}}),
            R"({"parts":[{"partNumber":2,"eTag":"e\"2"},{"partNumber":1,"eTag":"e1"}]})");
}

}  // namespace
}  // namespace nuv::yot::api
