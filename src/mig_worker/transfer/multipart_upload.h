#pragma once

#include <string>
#include <vector>

#include "mig_worker/transfer/attempt_result.h"
#include "mig_worker/transfer/task.h"
#include "nuv-sdk/services/yot/api/multipart.h"
#include "nuv-sdk/services/yot/api/put_object.h"
#include "nuv-sdk/services/yot/client.h"

namespace worker {

// Plans the parts, starts the upload, sends every part (at most MultiMaxConcurrency at
// once) and completes. Failed parts stay recorded in the task for the next attempt.
AttemptResult freshMultipartUpload(Task& task, const nuv::yot::api::PutObjectArgs& args);

// Sends only the parts still recorded as failed, under the same upload id, then completes.
AttemptResult retryMultipartUpload(Task& task, const nuv::yot::api::PutObjectArgs& args);

// What one part's upload came to: its ETag, empty when it failed; `memoryLow` when its read
// never started because the host's memory stayed low (or the run was cancelled meanwhile);
// `uploadGone` when the store no longer knew the upload.
struct PartUpload {
  std::string etag;
  bool memoryLow = false;
  bool uploadGone = false;
};

// Reads one part from the source into one buffer and uploads it from there; the buffer is
// freed before this returns.
PartUpload multipartUpload(const Task& task, const YotUploadInfo& part);

// Drops the upload from the task: the next attempt starts a fresh one, and none is aborted.
void forgetUpload(Task& task);

// Completes the upload with the parts in ascending part-number order and the source's user
// metadata.
platform::Result<void> completeMultipartUpload(nuv::yot::Client& client, const std::string& bucket,
                                                             const std::string& object, const std::string& uploadID,
                                                             const nuv::yot::api::PutObjectArgs& args,
                                                             std::vector<nuv::yot::api::UploadInfoType> parts);

}  // namespace worker
