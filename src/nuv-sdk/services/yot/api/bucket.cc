/*
 * Wraps the bucket-level calls: listing buckets, listing objects or their versions, heading,
 * creating and deleting a bucket, and reading its location. Each function checks the bucket name,
 * builds the request with newRequest on the bucket URI, and adds query parameters or headers. It
 * then hands the request to sendForJson, sendForNothing or sendOperation together with the bucket
 * name. listObjects serves both listings; they differ only in the "versions" parameter and in
 * whether VersionIdMarker is sent.
 */
#include "nuv-sdk/services/yot/api/bucket.h"

#include "nuv-sdk/nuv/body.h"
#include "nuv-sdk/nuv/nuv_request.h"
#include "nuv-sdk/services/yot/api/operation.h"
#include "nuv-sdk/services/yot/api/routing.h"

namespace nuv::yot::api {
namespace {

// Sent as maxKeys whenever the caller gives no args or MaxKeys 0, so a listing request always
// names its page size.
constexpr char kDefaultMaxKeys[] = "1000";

platform::Result<ListObjectsResult> listObjects(nuv::Client& client, const std::string& bucket,
                                                const ListObjectsArgs* args, bool versions,
                                                const YotContext& context) {
  // The name check runs before the request is built, so a refused name never reaches the client.
  if (auto named = requireBucketName(bucket); !named) return platform::Fail(named.error());
  NuvRequest request = newRequest("GET", getBucketUri(bucket));
  if (versions) request.SetParam("versions", "");
  if (args) {
    if (!args->Delimiter.empty()) request.SetParam("delimiter", args->Delimiter);
    if (!args->Marker.empty()) request.SetParam("marker", args->Marker);
    // Any non-zero value, negative ones included, is sent as given.
    if (args->MaxKeys != 0) request.SetParam("maxKeys", std::to_string(args->MaxKeys));
    if (!args->Prefix.empty()) request.SetParam("prefix", args->Prefix);
    // VersionIdMarker is dropped from plain listings even when the caller sets it.
    if (versions && !args->VersionIdMarker.empty()) {
      request.SetParam("versionIdMarker", args->VersionIdMarker);
    }
  }
  // This runs after the args block and fills in only where it set nothing: null args give
  // maxKeys=1000, while MaxKeys 50 gives maxKeys=50.
  if (!args || args->MaxKeys == 0) request.SetParam("maxKeys", kDefaultMaxKeys);
  return sendForJson<ListObjectsResult>(client, request, context, bucket);
}

}  // namespace

platform::Result<ListBucketsResult> ListBuckets(nuv::Client& client, const YotContext& context) {
  // An empty URI and an empty bucket name: no name check applies because no bucket is addressed.
  NuvRequest request = newRequest("GET", "");
  return sendForJson<ListBucketsResult>(client, request, context, "");
}

platform::Result<ListObjectsResult> ListObjects(nuv::Client& client, const std::string& bucket,
                                                const ListObjectsArgs* args,
                                                const YotContext& context) {
  return listObjects(client, bucket, args, /*versions=*/false, context);
}

platform::Result<ListObjectsResult> ListObjectsVersions(nuv::Client& client,
                                                        const std::string& bucket,
                                                        const ListObjectsArgs* args,
                                                        const YotContext& context) {
  return listObjects(client, bucket, args, /*versions=*/true, context);
}

HeadBucketAnswer HeadBucket(nuv::Client& client, const std::string& bucket,
                            const YotContext& context) {
  HeadBucketAnswer answer;
  if (auto named = requireBucketName(bucket); !named) {
    // A refused name leaves Response default-constructed, so callers must look at Outcome before
    // reading it.
    answer.Outcome = platform::Fail(named.error());
    return answer;
  }
  NuvRequest request = newRequest("HEAD", getBucketUri(bucket));
  // sendOperation fills answer.Response in place and its result becomes Outcome, so the response
  // is kept whether the head succeeds or fails.
  answer.Outcome = sendOperation(client, request, answer.Response, context, bucket);
  return answer;
}

platform::Result<std::string> PutBucket(nuv::Client& client, const std::string& bucket,
                                        const PutBucketArgs* args, const YotContext& context) {
  if (auto named = requireBucketName(bucket); !named) return platform::Fail(named.error());
  NuvRequest request = newRequest("PUT", getBucketUri(bucket));
  if (args) {
    // TagList is not among PutBucketArgs' JSON fields, so it reaches the service only through this
    // header.
    if (!args->TagList.empty()) request.SetHeader("x-nuv-tag-list", args->TagList);
    // With args the whole record is encoded as the JSON body; a failure to build the body is
    // returned before sending.
    auto body = NewBodyFromBytes(encodeJson(*args));
    if (!body) return platform::Fail(body.error());
    request.SetBody(*body);
  }
  NuvResponse response;
  if (auto sent = sendOperation(client, request, response, context, bucket); !sent) {
    return platform::Fail(sent.error());
  }
  // Only the Location header of a successful answer is returned; the rest of the response is
  // dropped.
  return response.Header("Location");
}

platform::Result<void> DeleteBucket(nuv::Client& client, const std::string& bucket,
                                    const YotContext& context) {
  // The name check's own Result<void> is returned as it is, since its type matches.
  if (auto named = requireBucketName(bucket); !named) return named;
  NuvRequest request = newRequest("DELETE", getBucketUri(bucket));
  return sendForNothing(client, request, context, bucket);
}

platform::Result<std::string> GetBucketLocation(nuv::Client& client, const std::string& bucket,
                                                const YotContext& context) {
  if (auto named = requireBucketName(bucket); !named) return platform::Fail(named.error());
  NuvRequest request = newRequest("GET", getBucketUri(bucket));
  request.SetParam("location", "");
  // The document decodes into LocationType, and only its LocationConstraint reaches the caller.
  auto location = sendForJson<LocationType>(client, request, context, bucket);
  if (!location) return platform::Fail(location.error());
  return location->LocationConstraint;
}

}  // namespace nuv::yot::api
