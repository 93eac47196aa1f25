/*
 * Requests a share link. The share code and the duration are checked first. Then a JSON document
 * with the bucket, the client's configured endpoint, the prefix, the code and the duration is
 * POSTed with an "action" parameter straight to shareEndpoint, and the decoded answer is encoded
 * again as JSON text.
 */
#include "nuv-sdk/services/yot/api/share_link.h"

#include "nuv-sdk/nuv/body.h"
#include "nuv-sdk/nuv/nuv_request.h"
#include "nuv-sdk/nuv/nuv_response.h"
#include "nuv-sdk/services/yot/api/operation.h"

namespace nuv::yot::api {

platform::Result<std::string> GetYotShareLink(nuv::Client& client,
                                              const std::string& shareEndpoint,
                                              const std::string& bucket,
                                              const std::string& prefix,
                                              const std::string& shareCode,
                                              int64_t durationSeconds) {
  // The length is counted in bytes, so a six-character code that holds multibyte characters is
  // refused.
  if (!shareCode.empty() && shareCode.size() != 6) {
    return platform::Fail("shareCode length must be 0 or 6");
  }
  if (durationSeconds < SHARE_LINK_MIN_DURATION_SECONDS ||
      durationSeconds > SHARE_LINK_MAX_DURATION_SECONDS) {
    return platform::Fail("duration must between 1 minute and 18 hours");
  }
  // The endpoint in the document is the client's configured one, not shareEndpoint.
  const YotShareLinkArgs args{bucket, client.GetNuvClientConfig()->Endpoint, prefix, shareCode,
                              durationSeconds};
  auto body = NewBodyFromBytes(encodeJson(args));
  if (!body) return platform::Fail(body.error());

  NuvRequest request = newRequest("POST", "");
  request.SetEndpoint(shareEndpoint);
  request.SetParam("action", "");
  request.SetBody(*body);
  NuvResponse response;
  if (auto sent = client.SendRequest(request, response); !sent) {
    return platform::Fail(sent.error());
  }
  YotShareResBody answer;
  if (auto parsed = response.ParseJsonBody(answer); !parsed) return platform::Fail(parsed.error());
  // Decoding and then encoding keeps only the three fields that YotShareResBody lists.
  return encodeJson(answer);
}

}  // namespace nuv::yot::api
