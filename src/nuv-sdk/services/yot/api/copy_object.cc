/*
 * Builds a server-side copy as a PUT to the target object. CopyObject checks the object name and
 * that a source is given, sets the URI-encoded copy-source header, and lets applyCopyArgs add the
 * optional headers. It then sends the request and decodes the JSON answer. Each check runs before
 * anything is sent, so a refused name, source, metadata directive, storage class, traffic limit or
 * user metadata returns an error and no request goes out.
 */
#include "nuv-sdk/services/yot/api/copy_object.h"

#include "nuv-sdk/nuv/nuv_request.h"
#include "nuv-sdk/services/yot/api/operation.h"
#include "nuv-sdk/services/yot/api/request_rules.h"
#include "nuv-sdk/services/yot/api/routing.h"
#include "nuv-sdk/util/uri.h"

namespace nuv::yot::api {
namespace {

// The match is exact and case-sensitive, so "Copy" or "REPLACE" returns false.
bool isCopyOrReplace(const std::string& directive) {
  return directive == "copy" || directive == "replace";
}

// The args' headers in their fixed order; the first refused value ends the building.
platform::Result<void> applyCopyArgs(NuvRequest& request, const CopyObjectArgs& args) {
  setOptionalNullHeaders(request,
                         {{"Cache-Control", args.CacheControl},
                          {"Content-Disposition", args.ContentDisposition},
                          {"Content-Encoding", args.ContentEncoding},
                          {"Content-Range", args.ContentRange},
                          {"Content-Type", args.ContentType},
                          {"Expires", args.Expires},
                          {"Last-Modified", args.LastModified},
                          {"Etag", args.ETag},
                          {"Content-Md5", args.ContentMD5},
                          {"x-nuv-content-sha256", args.ContentSha256},
                          {"x-nuv-object-type", args.ObjectType},
                          {"x-nuv-next-append-offset", args.NextAppendOffset},
                          {"x-nuv-copy-source-if-match", args.IfMatch},
                          {"x-nuv-copy-source-if-none-match", args.IfNoneMatch},
                          {"x-nuv-copy-source-if-modified-since", args.IfModifiedSince},
                          {"x-nuv-copy-source-if-unmodified-since", args.IfUnmodifiedSince}});
  // The request layer keeps only the length of the body actually sent (none), so a stated
  // length is never signed for bytes that do not go out.
  if (args.ContentLength != 0) request.SetHeader("Content-Length", std::to_string(args.ContentLength));
  // An empty directive adds no header. Any other value must be exactly copy or replace, so for
  // example "Copy" fails with a client error and the copy is never sent.
  if (!args.MetadataDirective.empty()) {
    if (!isCopyOrReplace(args.MetadataDirective)) {
      return clientError("invalid metadata directive value: " + args.MetadataDirective);
    }
    request.SetHeader("x-nuv-metadata-directive", args.MetadataDirective);
  }
  // Unlike the metadata directive, a bad or empty tagging directive is skipped with no error.
  if (isCopyOrReplace(args.TaggingDirective)) {
    request.SetHeader("x-nuv-tagging-directive", args.TaggingDirective);
  }
  // validObjectTagging gives a flag and the encoded text, and an invalid tagging is dropped
  // silently while the copy goes on.
  if (!args.ObjectTagging.empty()) {
    const auto [valid, encoded] = validObjectTagging(args.ObjectTagging);
    if (valid) request.SetHeader("x-nuv-tagging", encoded);
  }
  // From here the order is storage class, traffic limit, canned ACL and then user metadata, and
  // the first two stop the build if they fail.
  if (auto valid = validStorageClass(request, args.StorageClass); !valid) return valid;
  if (auto limited = setTrafficLimit(request, args.TrafficLimit); !limited) return limited;
  // Its outcome is not checked, so an unknown ACL never fails the copy.
  validCannedAcl(request, args.CannedAcl);
  // The user metadata step comes last, and its result becomes the function's result.
  return setUserMetadata(request, args.UserMeta);
}

}  // namespace

platform::Result<CopyObjectResult> CopyObject(nuv::Client& client, const std::string& bucket,
                                              const std::string& object, const std::string& source,
                                              const CopyObjectArgs* args,
                                              const YotContext& context) {
  // The name is checked before the source, so a bad name is reported even when the source is also
  // missing.
  if (auto named = requireObjectName(object); !named) return platform::Fail(named.error());
  if (source.empty()) return clientError("copy source should not be null");
  NuvRequest request = newRequest("PUT", getObjectUri(bucket, object));
  // The source is URI-encoded before it goes into the header.
  request.SetHeader("x-nuv-copy-source", util::UriEncode(source, false));
  // Null args send only the copy-source header beyond what newRequest sets.
  if (args) {
    if (auto applied = applyCopyArgs(request, *args); !applied) {
      return platform::Fail(applied.error());
    }
  }
  return sendForJson<CopyObjectResult>(
      client, request, context, bucket,
      headerReplaces("x-nuv-version-id", &CopyObjectResult::VersionId));
}

}  // namespace nuv::yot::api
