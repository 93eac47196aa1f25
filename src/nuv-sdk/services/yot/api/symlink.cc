/*
 * Sends the two requests behind an object's symbolic link. PutObjectSymlink checks the link's name
 * and builds a PUT on the link's object URI, marked by an empty "symlink" parameter.
 * applySymlinkArgs checks the optional args against the tables and turns them into "x-nuv-"
 * headers, and the target header is added last. GetObjectSymlink sends the matching GET and
 * rebuilds the target from the answer's target and bucket headers.
 */
#include "nuv-sdk/services/yot/api/symlink.h"

#include "nuv-sdk/nuv/nuv_request.h"
#include "nuv-sdk/nuv/nuv_response.h"
#include "nuv-sdk/services/yot/api/operation.h"
#include "nuv-sdk/services/yot/api/request_rules.h"
#include "nuv-sdk/services/yot/api/routing.h"
#include "nuv-sdk/services/yot/api/tables.h"

namespace nuv::yot::api {
namespace {

// Empty fields mean "not asked for" and add no header. The first bad value returns a client error;
// headers set before it stay on the request, but PutObjectSymlink then returns without sending it.
platform::Result<void> applySymlinkArgs(NuvRequest& request, const PutSymlinkArgs& args) {
  if (!args.ForbidOverwrite.empty()) {
    // Only "true" and "false" pass; "yes" or "TRUE" fail here.
    if (!VALID_FORBID_OVERWRITE.count(args.ForbidOverwrite)) {
      return clientError("invalid forbid overwrite val," + args.ForbidOverwrite);
    }
    request.SetHeader("x-nuv-forbid-overwrite", args.ForbidOverwrite);
  }
  if (!args.StorageClass.empty()) {
    if (!VALID_STORAGE_CLASS_TYPE.count(args.StorageClass)) {
      return clientError("invalid storage class val," + args.StorageClass);
    }
    // ARCHIVE is listed in VALID_STORAGE_CLASS_TYPE, so it passes the check above and has to be
    // refused here.
    if (args.StorageClass == "ARCHIVE") return clientError("archive storage class not support");
    request.SetHeader("x-nuv-storage-class", args.StorageClass);
  }
  // Metadata comes after the checked headers, so a bad storage class fails before any metadata is
  // set.
  if (auto meta = setUserMetadata(request, args.UserMeta); !meta) return meta;
  if (!args.SymlinkBucket.empty()) request.SetHeader("x-nuv-symlink-bucket", args.SymlinkBucket);
  return {};
}

}  // namespace

platform::Result<void> PutObjectSymlink(nuv::Client& client, const std::string& bucket,
                                        const std::string& target, const std::string& link,
                                        const PutSymlinkArgs* args, const YotContext& context) {
  // Only the link's name is checked; the target goes on as given.
  if (auto named = requireObjectName(link); !named) return named;
  NuvRequest request = newRequest("PUT", getObjectUri(bucket, link));
  request.SetParam("symlink", "");
  if (args) {
    if (auto applied = applySymlinkArgs(request, *args); !applied) return applied;
  }
  request.SetHeader("x-nuv-symlink-target", target);
  return sendForNothing(client, request, context, bucket);
}

platform::Result<std::string> GetObjectSymlink(nuv::Client& client, const std::string& bucket,
                                               const std::string& link,
                                               const YotContext& context) {
  // The void error is rewrapped with platform::Fail to fit the string result.
  if (auto named = requireObjectName(link); !named) return platform::Fail(named.error());
  NuvRequest request = newRequest("GET", getObjectUri(bucket, link));
  request.SetParam("symlink", "");
  NuvResponse response;
  if (auto sent = sendOperation(client, request, response, context, bucket); !sent) {
    return platform::Fail(sent.error());
  }
  const std::string target = response.Header(toHttpHeaderKey("x-nuv-symlink-target"));
  const std::string targetBucket = response.Header(toHttpHeaderKey("x-nuv-symlink-bucket"));
  if (targetBucket.empty()) return target;
  return "yot://" + targetBucket + "/" + target;
}

}  // namespace nuv::yot::api
