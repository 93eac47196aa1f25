/*
 * Builds and sends the POST ?fetch request that has the store download a source URL into an
 * object, then decodes the store's JSON answer into a FetchObjectResult. Checks run in order:
 * object name, non-empty source, fetch mode, storage class; the first failure returns before
 * anything is sent.
 */
#include "nuv-sdk/services/yot/api/fetch_object.h"

#include "nuv-sdk/nuv/nuv_request.h"
#include "nuv-sdk/services/yot/api/operation.h"
#include "nuv-sdk/services/yot/api/request_rules.h"
#include "nuv-sdk/services/yot/api/routing.h"

namespace nuv::yot::api {

platform::Result<FetchObjectResult> FetchObject(nuv::Client& client, const std::string& bucket,
                                                const std::string& object,
                                                const std::string& sourceUrl,
                                                const FetchObjectArgs* args,
                                                const YotContext& context) {
  if (auto named = requireObjectName(object); !named) return platform::Fail(named.error());
  NuvRequest request = newRequest("POST", getObjectUri(bucket, object));
  request.SetParam("fetch", "");
  if (sourceUrl.empty()) return clientError("invalid fetch source value: " + sourceUrl);
  request.SetHeader("x-nuv-fetch-source", sourceUrl);
  if (args) {
    if (!args->FetchMode.empty()) {
      // An empty mode sends no mode header, while any other text than exactly sync or async is
      // refused; "SYNC" fails because the comparison is case-sensitive.
      if (args->FetchMode != "sync" && args->FetchMode != "async") {
        return clientError("invalid fetch mode value: " + args->FetchMode);
      }
      request.SetHeader("x-nuv-fetch-mode", args->FetchMode);
    }
    if (auto valid = validStorageClass(request, args->StorageClass); !valid) {
      return platform::Fail(valid.error());
    }
    if (!args->FetchCallBackAddress.empty()) {
      request.SetHeader("x-nuv-callback-address", args->FetchCallBackAddress);
    }
  }
  return sendForJson<FetchObjectResult>(client, request, context, bucket);
}

}  // namespace nuv::yot::api
