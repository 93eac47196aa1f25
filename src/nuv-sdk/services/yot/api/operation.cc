/*
 * Holds the shared send path and argument checks used by the object operations. sendOperation and
 * sendOperationFromBytes route with a context built from the bucket argument and the caller's
 * path-style switch, send, then pass the outcome through refuseRedirect. sendForNothing is
 * sendOperation with the answer discarded. The name checks and clientError produce client errors
 * before anything is sent.
 */
#include "nuv-sdk/services/yot/api/operation.h"

#include "nuv-sdk/nuv/nuv_error.h"
#include "nuv-sdk/services/yot/api/send.h"

namespace nuv::yot::api {
namespace {

// The status text without its first word, the other words joined: "302 Found" -> "Found".
std::string codeOfStatusText(const std::string& statusText) {
  // Example: "307 Temporary Redirect" gives "TemporaryRedirect"; text with no space gives an empty
  // code.
  std::string code;
  const auto space = statusText.find(' ');
  if (space == std::string::npos) return code;
  for (char c : statusText.substr(space + 1)) {
    if (c != ' ') code.push_back(c);
  }
  return code;
}

platform::Result<void> refuseRedirect(platform::Result<void> sent, const NuvResponse& response) {
  // A failed send keeps its own error; only a request that was sent is checked for a 3xx status.
  if (!sent) return sent;
  const int status = response.StatusCode();
  // Statuses 300 through 399 fail, 304 included, with the status text as the message and the
  // request id kept.
  if (status < 300 || status >= 400) return sent;
  return platform::Fail(NewNuvServiceError(codeOfStatusText(response.StatusText()),
                                            response.StatusText(), response.RequestId(), status));
}

}  // namespace

platform::Result<void> sendOperation(nuv::Client& client, NuvRequest& request,
                                     NuvResponse& response, const YotContext& given,
                                     const std::string& bucket) {
  // The given context's bucket is not used; the bucket argument replaces it, so routing follows
  // the operation's own bucket.
  const YotContext own{bucket, given.PathStyleEnable};
  return refuseRedirect(SendRequest(client, request, response, own), response);
}

platform::Result<void> sendOperationFromBytes(nuv::Client& client, NuvRequest& request,
                                              NuvResponse& response, const YotContext& given,
                                              const std::string& bucket,
                                              std::string_view content) {
  const YotContext own{bucket, given.PathStyleEnable};
  return refuseRedirect(SendRequestFromBytes(client, request, response, own, content), response);
}

platform::Result<void> sendForNothing(nuv::Client& client, NuvRequest& request,
                                      const YotContext& given, const std::string& bucket) {
  NuvResponse response;
  return sendOperation(client, request, response, given, bucket);
}

platform::Result<void> requireBucketName(const std::string& bucket) {
  if (bucket.empty()) return clientError("bucket name should not be empty");
  return {};
}

NuvRequest newRequest(const char* method, std::string path) {
  NuvRequest request;
  request.SetMethod(method);
  request.SetUri(std::move(path));
  return request;
}

platform::Result<void> requireObjectName(const std::string& object) {
  if (object.empty()) return clientError("object name should not be empty");
  return {};
}

std::unexpected<platform::Error> clientError(std::string message) {
  return platform::Fail(NewNuvClientError(std::move(message)));
}

}  // namespace nuv::yot::api
