/*
 * Copies an object into a new multipart upload, one server-side part copy per planned range. It
 * heads the source, then initiates at the destination with the source's content type and caching
 * headers. sendParts runs UploadPartCopy for each range, and the collected ETags go to
 * completeOrAbort.
 */
#include "nuv-sdk/services/yot/client.h"
#include "nuv-sdk/services/yot/multipart_steps.h"
#include "nuv-sdk/util/log/log.h"
#include "platform/sprintf.h"

namespace nuv::yot {

platform::Result<api::CompleteMultipartUploadResult> Client::ParallelCopy(
    const std::string& srcBucket, const std::string& srcObject, const std::string& destBucket,
    const std::string& destObject, const api::MultiCopyObjectArgs* args, Client* srcClient) {
  // Only the head goes through srcClient; initiation, part copies and completion all use this
  // client.
  Client& source = srcClient ? *srcClient : *this;
  auto meta = source.GetObjectMeta(srcBucket, srcObject);
  if (!meta) return platform::Fail(std::move(meta.error()));

  api::InitiateMultipartUploadArgs initArgs;
  initArgs.CacheControl = meta->CacheControl;
  initArgs.ContentDisposition = meta->ContentDisposition;
  initArgs.Expires = meta->Expires;
  initArgs.StorageClass = meta->StorageClass;
  // Given args replace the source's storage class, even with an empty one, and are the only source
  // of tagging.
  if (args) {
    initArgs.StorageClass = args->StorageClass;
    initArgs.ObjectTagging = args->ObjectTagging;
    initArgs.TaggingDirective = args->TaggingDirective;
  }
  auto init = InitiateMultipartUpload(destBucket, destObject, meta->ContentType, &initArgs);
  if (!init) return platform::Fail(std::move(init.error()));

  const PartPlan plan = planCopyParts(meta->ContentLength);
  auto parts = sendParts(*this, plan, [&](int64_t index) -> platform::Result<std::string> {
    api::UploadPartCopyArgs copyArgs;
    // The range is inclusive: offset 0 and length 12582912 give "bytes=0-12582911".
    copyArgs.SourceRange =
        platform::Sprintf("bytes=%d-%d", plan.Offset(index), plan.Offset(index) + plan.Length(index) - 1);
    // A source that changes while it is copied fails its remaining parts.
    copyArgs.IfMatch = meta->ETag;
    auto copied = UploadPartCopy(destBucket, destObject, srcBucket, srcObject, init->UploadId,
                                 static_cast<int>(index + 1), &copyArgs);
    if (!copied) {
      log::Error("upload part fail,err:%v", copied.error());
      return platform::Fail(std::move(copied.error()));
    }
    // Only the ETag is kept from the copy answer; it is what sendParts collects for completion.
    return copied->ETag;
  });
  return completeOrAbort(*this, destBucket, destObject, init->UploadId, std::move(parts));
}

}  // namespace nuv::yot
