/*
 * Shared multipart steps. sendParts fans out the parts of a PartPlan and gathers one entry per
 * index. completeOrAbort turns that list into a completed upload, or aborts the upload on any
 * failure.
 */
#include "nuv-sdk/services/yot/multipart_steps.h"

#include "nuv-sdk/services/yot/client.h"
#include "nuv-sdk/services/yot/part_runner.h"

namespace nuv::yot {

platform::Result<std::vector<api::UploadInfoType>> sendParts(
    const Client& client, const PartPlan& plan,
    const std::function<platform::Result<std::string>(int64_t index)>& sendPart) {
  // Each part thread writes only its own slot.
  std::vector<api::UploadInfoType> parts(static_cast<size_t>(plan.Count));
  auto sent = runParts(plan.Count, client.MaxParallel, [&](int64_t index) -> platform::Result<void> {
    auto etag = sendPart(index);
    if (!etag) return platform::Fail(std::move(etag.error()));
    // Part numbers are one-based, so index 0 becomes part 1. The slot is fixed by index, so the
    // list stays in order whatever order the parts finish in.
    parts[static_cast<size_t>(index)] = api::UploadInfoType{static_cast<int>(index + 1), std::move(*etag)};
    return {};
  });
  if (!sent) return platform::Fail(std::move(sent.error()));
  return parts;
}

platform::Result<api::CompleteMultipartUploadResult> completeOrAbort(
    Client& client, const std::string& bucket, const std::string& object, const std::string& uploadId,
    platform::Result<std::vector<api::UploadInfoType>> parts) {
  if (!parts) {
    // The abort's own result is ignored, so the caller sees the parts' error.
    static_cast<void>(client.AbortMultipartUpload(bucket, object, uploadId));
    return platform::Fail(std::move(parts.error()));
  }
  api::CompleteMultipartUploadArgs args;
  args.Parts = std::move(*parts);
  auto result = client.CompleteMultipartUploadFromStruct(bucket, object, uploadId, args);
  // Only a failed completion triggers the abort; the completion error is what is returned.
  if (!result) static_cast<void>(client.AbortMultipartUpload(bucket, object, uploadId));
  return result;
}

}  // namespace nuv::yot
