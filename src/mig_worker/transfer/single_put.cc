/*
 * Stores a whole object with one put. It waits on the host memory gate, reads the entire source
 * body into memory, and puts it to the destination. When the stored size matches and the store's
 * ETag equals the body's own MD5, the result is marked as proven by the store's answer.
 */
#include "mig_worker/transfer/single_put.h"

#include <chrono>
#include <string_view>

#include "logging/workerlog/log.h"
#include "mig_worker/transfer/elapsed.h"
#include "mig_worker/transfer/yot_error_info.h"
#include "nuv-sdk/services/yot/client.h"
#include "utils/crypto_util/base64.h"
#include "utils/crypto_util/hex.h"

namespace worker {

namespace {

// A store that checked the body against its Content-Md5 and names the MD5 of what it stored
// as the ETag holds exactly these bytes when that ETag is the body's own MD5.
bool answeredWithBodyMd5(std::string_view etag, const nuv::Body& body) {
  // Content-MD5 carries a base64 MD5 digest, which is always 16 bytes. A header that fails to
  // decode, or decodes to another length, proves nothing, so the answer is false.
  auto digest = crypto_util::Base64Decode(body.ContentMD5());
  if (!digest || digest->size() != 16) return false;
  // Any ETag text other than the digest's hex form gives false; that only withholds the proof.
  return etag == crypto_util::HexEncode({reinterpret_cast<const char*>(digest->data()), digest->size()});
}

}  // namespace

AttemptResult singlePut(Task& task, const nuv::yot::api::PutObjectArgs& args) {
  auto& log = workerlog::log::Logger;
  const common::TaskInfo& info = *task.taskInfo;
  log.Info("[logid:%d] start a sigle file upload", task.logID);
  // A refused wait ends the attempt with forceQuit set and hands the task back, so no further
  // attempt runs on this worker.
  if (task.memoryGate != nullptr && !task.memoryGate->Wait(task.logID, task.control->cancelToken())) {
    task.forceQuit = true;
    return HandedBack(kHostMemoryLow);
  }

  const auto readStart = std::chrono::steady_clock::now();
  // Only contentLength is set; the range and part fields keep their defaults.
  YotUploadInfo whole;
  whole.contentLength = args.ContentLength;
  auto body = task.dataSource->getBodyStream(whole);
  if (!body) {
    log.Warn("[logid:%d] get source object error: %s", task.logID, body.error().Message());
    // A read failure leaves forceQuit unset, so a later attempt may still run.
    return AttemptFailed(GetObjectError, "migration task timeout");
  }
  log.Trace("[logid:%d] get source object cost time: %d, object size:%d", task.logID, MillisSince(readStart),
            body->Size());
  log.Info("[logid:%d] start put object, dstBucket: %s, dstObject: %s", task.logID, info.DstBucketName,
           info.DstObjectName);

  auto etag = task.yotClient->PutObject(info.DstBucketName, info.DstObjectName, &*body, &args);
  if (!etag) {
    const YotErrorInfo failure = getYotErrorInfo(etag.error());
    // Only a service error from the store stops further attempts; a failure without the store's
    // answer leaves retries open.
    task.forceQuit = failure.serviceError;
    log.Warn("[logid:%d] put object error: %s", task.logID, failure.text);
    return AttemptFailed(YOTPutObjectError, "Destnation error, Message: " + failure.text);
  }
  log.Info("[logid:%d] put object success, get etag: %s", task.logID, *etag);
  AttemptResult done = AttemptSucceeded();
  // Both conditions must hold. For example, a 10-byte body against an ObjectSize of 12 is not
  // proven, even with a matching ETag.
  done.provenByAnswer = body->Size() == info.ObjectSize && answeredWithBodyMd5(*etag, *body);
  return done;
}

}  // namespace worker
