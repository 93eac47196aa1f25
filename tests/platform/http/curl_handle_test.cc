#include <gtest/gtest.h>

#include "platform/http/curl_handle.h"

namespace platform::http {
namespace {

// An option libcurl refuses (here a protocol restriction naming a protocol it does not know)
// is caught and named, and its value, which may be a secret, is not told.
TEST(EasyOptionsTest, ARefusedOptionIsNamedWithoutItsValue) {
  EasyHandle easy(curl_easy_init());
  ASSERT_TRUE(easy);
  const struct {
    const char* protocols;
    const char* refused;  // nullptr: every option taken
  } cases[] = {
      {"http,https", nullptr},
      {"http,no-such-protocol", "CURLOPT_PROTOCOLS_STR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.protocols);
    auto status = EasyOptions(easy.get())
                      .Set(CURLOPT_NOSIGNAL, 1L)
                      .Set(CURLOPT_PROTOCOLS_STR, c.protocols)
                      .Status();
    if (c.refused == nullptr) {
      EXPECT_TRUE(status);
      continue;
    }
    ASSERT_FALSE(status);
    EXPECT_NE(status.error().Message().find(c.refused), std::string::npos) << status.error().Message();
    EXPECT_EQ(status.error().Message().find("no-such-protocol"), std::string::npos) << status.error().Message();
  }
}

}  // namespace
}  // namespace platform::http
