#pragma once

// sources/: the source adapters. One DataSource per source service, built by newDataSource,
// with what they share: whole and ranged reads into one buffer, archive restores, storage
// classes, ACLs, the cached clients and the source transports. Uses setup/ and every folder
// below it; knows nothing of how a transfer runs.

#include <cstdint>
#include <memory>
#include <string>

#include "common/task_info.h"
#include "nuv-sdk/nuv/body.h"
#include "nuv-sdk/services/yot/api/put_object.h"
#include "platform/error.h"
#include "platform/record_fields.h"

namespace worker {

// One read request of the execution to a source adapter. An empty uploadID asks for the
// whole object, a non-empty one for the inclusive range rangeStart..rangeEnd.
struct YotUploadInfo {
  std::string uploadID;
  int partNumber = 0;  // from 1; the adapters do not read it
  int64_t rangeStart = 0;
  int64_t rangeEnd = 0;
  // The object length for a whole read, rangeEnd - rangeStart + 1 for a range.
  int64_t contentLength = 0;

  RECORD_FIELDS(uploadID, partNumber, rangeStart, rangeEnd, contentLength)
  RECORD_DUMPED_AS("worker.YotUploadInfo")
  friend bool operator==(const YotUploadInfo&, const YotUploadInfo&) = default;
};

// What getMeta gives: a storage-class label, only for the log, and the upload arguments.
struct SourceMeta {
  std::string storageClass;
  // The adapter's own record, the same on every call: the execution writes StorageClass into
  // it. Null when the adapter has none.
  nuv::yot::api::PutObjectArgs* args = nullptr;
};

// The source of one transfer. Built once by newDataSource, which already fetched the
// object's metadata; lives as long as its transfer.
class DataSource {
 public:
  virtual ~DataSource() = default;

  // The requested bytes, read once into one buffer that the Body's stream owns (rewindable,
  // freed when the stream is closed or the Body dropped), with their Base64 MD5. Safe to
  // call from several part uploaders at once.
  virtual platform::Result<nuv::Body> getBodyStream(const YotUploadInfo& info) const = 0;
  // The source's last-modified time as an HTTP date; empty when the source gave none.
  virtual std::string getLastModified() const = 0;
  // Called by the transfer thread only, never while part reads run.
  virtual SourceMeta getMeta() = 0;
};

// Builds the adapter for the task's SrcType; the constructor's error is returned unchanged.
// Some adapters write taskInfo.ObjectSize (HTTP sources: the response length).
platform::Result<std::unique_ptr<DataSource>> newDataSource(common::TaskInfo& taskInfo, uint32_t logID);

}  // namespace worker
