/*
 * Restores an archived object by sending a POST to the object's path with the "restore" query
 * parameter and the days and tier as headers. An object name that requireObjectName refuses stops
 * it before any request is built.
 */
#include "nuv-sdk/services/yot/api/restore_object.h"

#include "nuv-sdk/nuv/nuv_request.h"
#include "nuv-sdk/services/yot/api/operation.h"
#include "nuv-sdk/services/yot/api/routing.h"

namespace nuv::yot::api {

platform::Result<void> RestoreObject(nuv::Client& client, const std::string& bucket,
                                     const std::string& object, const ArchiveRestoreArgs& args,
                                     const YotContext& context) {
  if (auto named = requireObjectName(object); !named) return named;
  NuvRequest request = newRequest("POST", getObjectUri(bucket, object));
  request.SetParam("restore", "");
  // Both headers are always sent, even when the days are zero or the tier is empty.
  request.SetHeader("x-nuv-restore-days", std::to_string(args.RestoreDays));
  request.SetHeader("x-nuv-restore-tier", args.RestoreTier);
  return sendForNothing(client, request, context, bucket);
}

}  // namespace nuv::yot::api
