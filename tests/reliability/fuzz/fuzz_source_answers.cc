// The answers of the source stores: error bodies, ACL documents in XML and JSON, the OSS ACL,
// and object heads from header lines ("name: value" per line).
#include <string_view>

#include "platform/http/headers.h"
#include "sourcesdk/answers.h"
#include "tests/reliability/fuzz/fuzz_target.h"

namespace {

platform::http::Headers HeaderLines(std::string_view text) {
  platform::http::Headers headers;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      headers.Add(std::string(line.substr(0, colon)), std::string(value));
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return headers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)sourcesdk::ParseErrorAnswer(body);
  (void)sourcesdk::ParseXmlAccessControlPolicy(body);
  (void)sourcesdk::ParseJsonAccessControlPolicy(body);
  (void)sourcesdk::ParseOssObjectAcl(body);
  const auto headers = HeaderLines(body);
  for (const char* prefix : {"x-amz-", "x-obs-", "x-tos-", "x-oss-", "x-cos-"}) {
    (void)sourcesdk::ParseObjectHead(headers, prefix);
  }
  return 0;
}
