#include "mig_worker/transfer/multipart_upload.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <system_error>
#include <thread>

#include "logging/workerlog/log.h"
#include "mig_worker/budget/part_plan.h"
#include "mig_worker/setup/static_init.h"
#include "mig_worker/transfer/elapsed.h"
#include "mig_worker/transfer/yot_error_info.h"
#include "utils/crypto_util/md5.h"

namespace worker {

namespace {

// The store no longer knows the upload.
bool IsUploadGone(const platform::Error& error) {
  const auto& fields = error.ServiceFields();
  return error.IsServiceError() && fields && fields->status_code == 404 && fields->code == "NoSuchUpload";
}

// Uploads `parts`, started in the order given, with at most MultiMaxConcurrency under way at
// once; the transfer thread is one of the uploaders. What came of each part, in the same
// order. Once the run is cancelled or a read found the host's memory low for too long, no
// further part starts: the task goes back to the task service.
std::vector<PartUpload> uploadPartBatch(const Task& task, const std::vector<YotUploadInfo>& parts) {
  std::vector<PartUpload> uploads(parts.size());
  std::atomic<size_t> next{0};
  std::atomic<bool> givenUp{false};
  auto uploader = [&] {
    for (size_t i = next.fetch_add(1); i < parts.size(); i = next.fetch_add(1)) {
      if (givenUp.load() || task.control->cancelled()) break;
      uploads[i] = multipartUpload(task, parts[i]);
      if (uploads[i].memoryLow) givenUp.store(true);
    }
  };
  const size_t width = std::min<size_t>(static_cast<size_t>(std::max<int64_t>(MultiMaxConcurrency, 1)), parts.size());
  {
    std::vector<std::jthread> helpers;
    for (size_t i = 1; i < width; ++i) {
      try {
        helpers.emplace_back(uploader);
      } catch (const std::system_error& e) {
        // Fewer uploaders only make the batch slower.
        workerlog::log::Logger.Warn("[logid:%d] cannot start a part uploader: %s", task.logID, e.what());
        break;
      }
    }
    uploader();
  }
  return uploads;
}

// What stopped a batch besides failed parts.
struct BatchEnd {
  bool memoryLow = false;   // a part could not read for want of host memory
  bool uploadGone = false;  // the store no longer knew the upload
};

// Takes the batch's reports into the task: a part with an ETag is done.
BatchEnd collectReports(Task& task, const std::vector<YotUploadInfo>& parts, const std::vector<PartUpload>& uploads) {
  BatchEnd end;
  for (size_t i = 0; i < parts.size(); ++i) {
    end.memoryLow = end.memoryLow || uploads[i].memoryLow;
    end.uploadGone = end.uploadGone || uploads[i].uploadGone;
    if (uploads[i].etag.empty()) continue;
    task.failedMultipartInfo.erase(parts[i].partNumber);
    task.partEtags.push_back({.PartNumber = parts[i].partNumber, .ETag = uploads[i].etag});
  }
  return end;
}

// Sends the batch and takes in its reports; the end of the attempt when the task is to go
// back to the task service or its upload is gone.
std::optional<AttemptResult> sendParts(Task& task, const std::vector<YotUploadInfo>& parts) {
  const BatchEnd end = collectReports(task, parts, uploadPartBatch(task, parts));
  if (end.memoryLow) {
    task.forceQuit = true;
    return HandedBack(kHostMemoryLow);
  }
  if (task.control->cancelled()) return HandedBack(kWorkerStopping);
  if (end.uploadGone) {
    // No part can be added to it any more, nor can it be completed: the next attempt uploads
    // afresh.
    workerlog::log::Logger.Warn("[logid:%d] multipart upload gone from the store, uploadId: %s", task.logID,
                                task.uploadID);
    forgetUpload(task);
    return AttemptFailed(YOTMultipartUploadError, "migration task timeout");
  }
  return std::nullopt;
}

// The ETag the store gives the object it completes from these parts: the MD5 of their ETags
// in ascending part-number order, one after the other, and their count.
std::optional<std::string> completedUploadETag(std::vector<nuv::yot::api::UploadInfoType> parts) {
  std::ranges::sort(parts, {}, &nuv::yot::api::UploadInfoType::PartNumber);
  auto md5 = crypto_util::Md5::Start();
  if (!md5) return std::nullopt;
  for (const auto& part : parts) md5->Update(part.ETag);
  return crypto_util::Md5Hex(std::move(*md5).Finish()) + "-" + std::to_string(parts.size());
}

AttemptResult completeOrFail(Task& task, const nuv::yot::api::PutObjectArgs& args, const char* failedLine,
                             const char* doneLine) {
  const common::TaskInfo& info = *task.taskInfo;
  auto completed = completeMultipartUpload(*task.yotClient, info.DstBucketName, info.DstObjectName, task.uploadID,
                                           args, task.partEtags);
  if (completed) {
    workerlog::log::Logger.Info(doneLine, task.logID, task.uploadID);
    return AttemptSucceeded();
  }
  const platform::Error& error = completed.error();
  const YotErrorInfo failure = getYotErrorInfo(error);
  if (IsUploadGone(error)) {
    // Only a completion whose answer was lost may have ended the upload as this transfer
    // wanted; the stored object then carries the ETag of exactly these parts. Any other end
    // (the store let it expire, another hand aborted it) leaves the destination as it was.
    const bool mayBeOurs = task.completionUnanswered || error.ServiceFields()->after_unanswered_attempt;
    if (auto etag = mayBeOurs ? completedUploadETag(task.partEtags) : std::nullopt) {
      workerlog::log::Logger.Warn(
          "[logid:%d] complete multipart upload error: %s, uploadId: %s; an earlier completion may have stored the "
          "object, its size and ETag decide",
          task.logID, failure.text, task.uploadID);
      AttemptResult done = AttemptSucceeded();
      done.storedETag = std::move(*etag);
      return done;
    }
    // Its parts went with it: the next attempt uploads afresh.
    forgetUpload(task);
  } else {
    task.forceQuit = failure.serviceError;
    // Without the store's answer the completion may have gone through.
    if (!failure.serviceError) task.completionUnanswered = true;
  }
  workerlog::log::Logger.Warn(failedLine, task.logID, failure.text);
  return AttemptFailed(YotCompleteMultipartUploadError, "Destnation error, Message: " + failure.text);
}

}  // namespace

AttemptResult freshMultipartUpload(Task& task, const nuv::yot::api::PutObjectArgs& args) {
  auto& log = workerlog::log::Logger;
  const common::TaskInfo& info = *task.taskInfo;
  log.Info("[logid:%d] start a multipart file upload", task.logID);
  task.failedMultipartInfo.clear();

  const PartPlan plan = PlanParts(args.ContentLength, BlockSize);
  task.totalPartNum = static_cast<int>(plan.Count);

  nuv::yot::api::InitiateMultipartUploadArgs initArgs;
  initArgs.CacheControl = args.CacheControl;
  initArgs.ContentDisposition = args.ContentDisposition;
  initArgs.StorageClass = args.StorageClass;
  initArgs.CannedAcl = args.CannedAcl;
  if (!task.control->InitiationStarted()) return HandedBack(kWorkerStopping);
  auto started = task.yotClient->InitiateMultipartUpload(info.DstBucketName, info.DstObjectName, args.ContentType,
                                                         &initArgs);
  if (!started) {
    task.control->InitiationEnded(std::nullopt);
    const YotErrorInfo failure = getYotErrorInfo(started.error());
    task.forceQuit = failure.serviceError;
    log.Warn("[logid:%d] init multipart upload error: %s", task.logID, failure.text);
    return AttemptFailed(YOTInitMultipartUploadError, "Destnation error, Message: " + failure.text);
  }
  task.uploadID = started->UploadId;
  task.completionUnanswered = false;
  task.control->InitiationEnded(OpenUpload{task.yotClient, info.DstBucketName, info.DstObjectName, task.uploadID});
  log.Info("[logid:%d] init multipart upload success, uploadId: %s, totalPartNum: %d", task.logID, task.uploadID,
           task.totalPartNum);

  std::vector<YotUploadInfo> parts;
  parts.reserve(static_cast<size_t>(task.totalPartNum));
  for (int number = 1; number <= task.totalPartNum; ++number) {
    const int64_t start = plan.Offset(number - 1);
    const int64_t end = start + plan.Length(number - 1) - 1;
    parts.push_back(YotUploadInfo{.uploadID = task.uploadID,
                                  .partNumber = number,
                                  .rangeStart = start,
                                  .rangeEnd = end,
                                  .contentLength = end - start + 1});
    task.failedMultipartInfo[number] = parts.back();
  }
  if (auto ended = sendParts(task, parts)) return *ended;

  if (!task.failedMultipartInfo.empty()) {
    log.Warn("[logid:%d] multipart upload failed, totalPartNum: %d, %d part success, and %d part failed", task.logID,
             task.totalPartNum, task.partEtags.size(), task.failedMultipartInfo.size());
    return AttemptFailed(YOTMultipartUploadError, "migration task timeout");
  }
  return completeOrFail(task, args, "[logid:%d] complete multipart upload error: %s",
                        "[logid:%d] complete multipart upload success, uploadId: %s");
}

AttemptResult retryMultipartUpload(Task& task, const nuv::yot::api::PutObjectArgs& args) {
  std::vector<YotUploadInfo> parts;
  parts.reserve(task.failedMultipartInfo.size());
  for (const auto& [number, part] : task.failedMultipartInfo) parts.push_back(part);
  std::ranges::sort(parts, {}, &YotUploadInfo::partNumber);
  if (auto ended = sendParts(task, parts)) return *ended;

  if (task.partEtags.size() < static_cast<size_t>(task.totalPartNum)) {
    workerlog::log::Logger.Warn("[logid:%d] multipart upload error, totalPartNum: %d, %d success, %d failed",
                                task.logID, task.totalPartNum, task.partEtags.size(), task.failedMultipartInfo.size());
    return AttemptFailed(YOTMultipartUploadError, "migration task timeout");
  }
  return completeOrFail(task, args, "[logid:%d] yot complete multipart upload error: %s",
                        "[logid:%d] yot complete multipart upload success, uploadId: %s");
}

PartUpload multipartUpload(const Task& task, const YotUploadInfo& part) {
  auto& log = workerlog::log::Logger;
  const common::TaskInfo& info = *task.taskInfo;
  if (task.memoryGate != nullptr && !task.memoryGate->Wait(task.logID, task.control->cancelToken())) {
    return {.etag = "", .memoryLow = true, .uploadGone = false};
  }

  const auto readStart = std::chrono::steady_clock::now();
  auto body = task.dataSource->getBodyStream(part);
  if (!body) {
    log.Warn("logid:%d] getBodyStream occur an error: %s, cost time: %d, upload info: %#v", task.logID,
             body.error().Message(), MillisSince(readStart), part);
    return {};
  }
  log.Trace("[logid:%d] get partNumber %d cost time: %d, get part size:%d", task.logID, part.partNumber,
            MillisSince(readStart), body->Size());

  const auto uploadStart = std::chrono::steady_clock::now();
  auto etag = task.yotClient->UploadPart(info.DstBucketName, info.DstObjectName, part.uploadID, part.partNumber,
                                         &*body, nullptr);
  if (!etag) {
    log.Warn("[logid:%d] UploadPart occur an error: %s, partNumber: %d, cost time: %d", task.logID,
             etag.error().Message(), part.partNumber, MillisSince(uploadStart));
    return {.etag = "", .memoryLow = false, .uploadGone = IsUploadGone(etag.error())};
  }
  log.Trace("[logid:%d] partNumber %d upload success, cost time: %d", task.logID, part.partNumber,
            MillisSince(uploadStart));
  return {.etag = *etag, .memoryLow = false, .uploadGone = false};
}

void forgetUpload(Task& task) {
  task.partEtags.clear();
  task.failedMultipartInfo.clear();
  task.totalPartNum = 0;
  task.uploadID.clear();
  task.completionUnanswered = false;
}

platform::Result<void> completeMultipartUpload(nuv::yot::Client& client, const std::string& bucket,
                                               const std::string& object, const std::string& uploadID,
                                               const nuv::yot::api::PutObjectArgs& args,
                                               std::vector<nuv::yot::api::UploadInfoType> parts) {
  std::ranges::sort(parts, {}, &nuv::yot::api::UploadInfoType::PartNumber);
  nuv::yot::api::CompleteMultipartUploadArgs completion;
  completion.Parts = std::move(parts);
  completion.UserMeta = args.UserMeta;
  if (auto done = client.CompleteMultipartUploadFromStruct(bucket, object, uploadID, completion); !done) {
    return platform::Fail(done.error());
  }
  return {};
}

}  // namespace worker
