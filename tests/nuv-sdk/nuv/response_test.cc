/*
 * Drives NuvResponse through made-up HTTP answers. It checks three things: failing answers become
 * service errors, a successful answer keeps its body for later JSON parsing, and error values
 * render as text. Answer builds a raw response with request-id and debug-id headers and a
 * string-backed body, wraps it, and runs ParseResponse before returning, so every test receives an
 * already parsed response.
 */
#include "nuv-sdk/nuv/nuv_response.h"

#include <gtest/gtest.h>

#include "nuv-sdk/nuv/nuv_error.h"
#include "tests/platform/http/streams.h"

namespace nuv {
namespace {

// The two id headers use different letter case; the success test still expects RequestId "rid" and
// DebugId "did" back from them.
NuvResponse Answer(int status, const std::string& status_text, const std::string& body) {
  platform::http::Response raw;
  raw.status_code = status;
  raw.status_text = status_text;
  raw.headers.Add("X-Nuv-Request-Id", "rid");
  raw.headers.Add("x-nuv-debug-id", "did");
  raw.body = std::make_unique<testing_http::StringStream>(body);
  NuvResponse response;
  // SetHttpResponse must come before ParseResponse, which reads the stored answer; the elapsed
  // time is zero because no test looks at it.
  response.SetHttpResponse(http::Response(std::move(raw), std::chrono::nanoseconds(0)));
  response.ParseResponse();
  return response;
}

// With an empty body the code comes from the status (404 gives NotFound) and the message is the
// status text; 418 has no code of its own. A non-JSON body, or a code that is not a string, gives
// MalformedJSON with a fixed message. Body keys match in any letter case, a RequestID in the body
// replaces the header's "rid", and text after the JSON object is ignored.
TEST(ParseResponseTest, ErrorAnswersBecomeServiceErrors) {
  struct Case {
    int status;
    std::string status_text, body;
    platform::ServiceErrorFields want;
  } cases[] = {
      {404, "404 Not Found", "", {"NotFound", "404 Not Found", "rid", 404}},
      {503, "503 Service Unavailable", "", {"ServiceUnavailable", "503 Service Unavailable", "rid", 503}},
      {500, "500 Internal Server Error", "", {"InternalError", "500 Internal Server Error", "rid", 500}},
      {400, "400 Bad Request", "", {"InvalidHTTPRequest", "400 Bad Request", "rid", 400}},
      {403, "403 Forbidden", "", {"AccessDenied", "403 Forbidden", "rid", 403}},
      {412, "412 Precondition Failed", "", {"PreconditionFailed", "412 Precondition Failed", "rid", 412}},
      {418, "418", "", {"", "418", "rid", 418}},
      {403, "403 Forbidden", "<html>", {"MalformedJSON", "Service json error message decode failed", "rid", 403}},
      {400, "400 Bad Request", R"({"message":"bad"})", {"", "bad", "rid", 400}},
      {400, "400 Bad Request", R"({"CODE":"Http400","RequestID":"srv","extra":1} trailing)", {"Http400", "400 Bad Request", "srv", 400}},
      {400, "400 Bad Request", R"({"code":5})", {"MalformedJSON", "Service json error message decode failed", "rid", 400}},
  };
  for (const auto& c : cases) {
    NuvResponse response = Answer(c.status, c.status_text, c.body);
    ASSERT_TRUE(response.IsFail());
    ASSERT_TRUE(response.ServiceError());
    // Dereferenced without a check, so every failing case must carry service fields.
    const auto& fields = *response.ServiceError()->ServiceFields();
    EXPECT_EQ(fields.code, c.want.code) << c.status << " " << c.body;
    EXPECT_EQ(fields.message, c.want.message) << c.body;
    EXPECT_EQ(fields.request_id, c.want.request_id) << c.body;
    EXPECT_EQ(fields.status_code, c.want.status_code) << c.body;
  }
}

TEST(ParseResponseTest, SuccessLeavesBodyForTheCaller) {
  NuvResponse response = Answer(200, "200 OK", R"({"a":1})");
  EXPECT_FALSE(response.IsFail());
  EXPECT_FALSE(response.ServiceError());
  EXPECT_EQ(response.StatusText(), "200 OK");
  EXPECT_EQ(response.RequestId(), "rid");
  EXPECT_EQ(response.DebugId(), "did");
  std::map<std::string, int> parsed;
  ASSERT_TRUE(response.ParseJsonBody(parsed));
  EXPECT_EQ(parsed["a"], 1);
}

// The body is twice kMaxErrorBodyBytes, so only its start is read and the JSON never closes; the
// result is MalformedJSON rather than a huge message.
TEST(ParseResponseTest, ErrorBodyIsReadOnlyUpToItsLimit) {
  auto huge = std::string(R"({"code":"X","message":")") + std::string(2 * kMaxErrorBodyBytes, 'm') + "\"}";
  NuvResponse response = Answer(500, "500 Internal Server Error", huge);
  EXPECT_EQ(response.ServiceError()->ServiceFields()->code, "MalformedJSON");
}

TEST(NuvErrorTest, TextForms) {
  // Service errors render as a bracketed Code/Message/RequestId line, while client errors keep
  // their text unchanged.
  EXPECT_EQ(NewNuvServiceError("c", "m", "r", 400).Message(), "[Code: c; Message: m; RequestId: r]");
  EXPECT_TRUE(NewNuvServiceError("c", "m", "r", 400).IsServiceError());
  EXPECT_EQ(NewNuvClientError("oops").Message(), "oops");
  EXPECT_TRUE(NewNuvClientError("oops").IsClientError());
}

}  // namespace
}  // namespace nuv
