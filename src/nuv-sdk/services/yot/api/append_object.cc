/*
 * Builds and sends the POST request that appends a body to an object, then reads the outcome from
 * the answer's headers. AppendObject checks the object name and the body. applyAppendArgs then
 * adds the offset parameter, the optional headers, the storage class, the user metadata and the
 * traffic limit. Any failure among these is returned before anything is sent.
 */
#include "nuv-sdk/services/yot/api/append_object.h"

#include "nuv-sdk/nuv/nuv_request.h"
#include "nuv-sdk/nuv/nuv_response.h"
#include "nuv-sdk/services/yot/api/operation.h"
#include "nuv-sdk/services/yot/api/request_rules.h"
#include "nuv-sdk/services/yot/api/routing.h"
#include "platform/sprintf.h"

namespace nuv::yot::api {
namespace {

platform::Result<void> applyAppendArgs(NuvRequest& request, const AppendObjectArgs& args) {
  // Only a negative offset is refused; the value appears in the error text, e.g. -5 gives "invalid
  // append offset value: -5".
  if (args.Offset < 0) {
    return clientError(platform::Sprintf("invalid append offset value: %d", args.Offset));
  }
  if (args.Offset > 0) request.SetParam("offset", std::to_string(args.Offset));
  setOptionalNullHeaders(request, {{"Cache-Control", args.CacheControl},
                                   {"Content-Disposition", args.ContentDisposition},
                                   {"Content-Md5", args.ContentMD5},
                                   {"Content-Type", args.ContentType},
                                   {"Expires", args.Expires},
                                   {"x-nuv-content-sha256", args.ContentSha256},
                                   {"x-nuv-content-crc32", args.ContentCrc32}});
  // Storage class, user metadata and traffic limit are applied in this order; the first failure is
  // returned and the later ones are never set.
  if (auto valid = validStorageClass(request, args.StorageClass); !valid) return valid;
  if (auto meta = setUserMetadata(request, args.UserMeta); !meta) return meta;
  return setTrafficLimit(request, args.TrafficLimit);
}

}  // namespace

platform::Result<AppendObjectResult> AppendObject(nuv::Client& client, const std::string& bucket,
                                                  const std::string& object, const Body* content,
                                                  const AppendObjectArgs* args,
                                                  const YotContext& context) {
  // The name is checked before any request is built, so an empty or refused name costs nothing.
  if (auto named = requireObjectName(object); !named) return platform::Fail(named.error());
  NuvRequest request = newRequest("POST", getObjectUri(bucket, object));
  request.SetParam("append", "");
  // A null body returns a client error here, before content->Size() below would dereference it.
  if (!content) return clientError("AppendObject body should not be emtpy");
  setLargeBodyExpect(request, content->Size());
  request.SetBody(*content);
  if (args) {
    if (auto applied = applyAppendArgs(request, *args); !applied) {
      return platform::Fail(applied.error());
    }
  }
  NuvResponse response;
  if (auto sent = sendOperation(client, request, response, context, bucket); !sent) {
    return platform::Fail(sent.error());
  }
  AppendObjectResult result;
  result.ContentMD5 = response.Header("Content-Md5");
  // The fallback ignores Offset: appending 512 bytes at offset 1000 to an answer without this
  // header gives 512, not 1512.
  result.NextAppendOffset =
      parseDecimalInt64(response.Header(toHttpHeaderKey("x-nuv-next-append-offset")))
          .value_or(content->Size());
  result.ContentCrc32 = response.Header(toHttpHeaderKey("x-nuv-content-crc32"));
  result.ETag = trimETag(response.Header("Etag"));
  return result;
}

}  // namespace nuv::yot::api
