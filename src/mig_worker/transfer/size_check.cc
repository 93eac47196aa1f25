/*
 * Confirms a finished transfer with a head of the stored object. Its size must equal the source's,
 * and its ETag must match whenever one is expected.
 */
#include "mig_worker/transfer/size_check.h"

#include "logging/workerlog/log.h"

namespace worker {

bool checkMigrationResult(nuv::yot::Client& client, const std::string& bucket, const std::string& object,
                          int64_t objectSize, uint32_t logID, const std::string& etag) {
  auto meta = client.GetObjectMeta(bucket, object);
  if (!meta) return false;
  // An empty etag skips the comparison; a mismatch fails before the size is looked at.
  if (!etag.empty() && meta->ETag != etag) {
    workerlog::log::Logger.Warn("[logid:%d] check result:dst etag %s, expected etag %s", logID, meta->ETag, etag);
    return false;
  }
  constexpr const char* kLine = "[logid:%d] check result:dst content length %d, src objectsize %d";
  if (meta->ContentLength == objectSize) {
    workerlog::log::Logger.Trace(kLine, logID, meta->ContentLength, objectSize);
    return true;
  }
  workerlog::log::Logger.Warn(kLine, logID, meta->ContentLength, objectSize);
  return false;
}

}  // namespace worker
