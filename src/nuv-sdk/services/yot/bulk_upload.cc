/*
 * Uploads a local file as one multipart upload. Each entry point opens the file, plans its parts
 * and initiates the upload. uploadFileParts then sends every part as a positional section of the
 * one descriptor, and the part results go with the upload ID to completeOrAbort. UploadSuperFile
 * checks sizes first and works on an untimed copy of the client; ParallelUpload initiates on this
 * client and opens the file only afterwards.
 */
#include "nuv-sdk/nuv/nuv_error.h"
#include "nuv-sdk/services/yot/client.h"
#include "nuv-sdk/services/yot/local_file.h"
#include "nuv-sdk/services/yot/multipart_steps.h"
#include "nuv-sdk/util/log/log.h"

namespace nuv::yot {

namespace {

// The two uploads differ only in what a part states and reports: ParallelUpload also sends
// each part's MD5 in its args and reports failures, UploadSuperFile reports successes.
enum class PartStyle { kSuperFile, kParallel };

// Uploads every part of the open file as a section read by position, so no part is copied.
platform::Result<std::vector<api::UploadInfoType>> uploadFileParts(Client& client, const std::string& bucket,
                                                                   const std::string& object,
                                                                   const std::string& uploadId, int fd,
                                                                   const PartPlan& plan, PartStyle style) {
  return sendParts(client, plan, [&](int64_t index) -> platform::Result<std::string> {
    // sendParts gives 0-based indexes, while the store's part numbers start at 1.
    const int partNumber = static_cast<int>(index + 1);
    // Each part reads its own offset and length from the shared descriptor, so parts running at
    // once share no file position. A section that cannot be made fails only this part.
    auto body = NewBodyFromSectionFile(fd, plan.Offset(index), plan.Length(index));
    if (!body) return platform::Fail(std::move(body.error()));
    if (style == PartStyle::kSuperFile) {
      // Null args, so super-file parts carry no MD5.
      auto etag = client.UploadPart(bucket, object, uploadId, partNumber, &*body, nullptr);
      if (etag) log::Debugf("upload part %d success, etag: %s", partNumber, *etag);
      return etag;
    }
    api::UploadPartArgs args;
    // The MD5 is taken from the section body itself and sent in the part's args.
    args.ContentMD5 = body->ContentMD5();
    auto etag = client.UploadPart(bucket, object, uploadId, partNumber, &*body, &args);
    if (!etag) log::Error("upload part fail,err:%v", etag.error());
    return etag;
  });
}

// Runs after the upload is initiated, so an unreadable file still gives completeOrAbort an upload
// ID along with the error.
platform::Result<std::vector<api::UploadInfoType>> parallelPartUpload(Client& client, const std::string& bucket,
                                                                      const std::string& object,
                                                                      const std::string& fileName,
                                                                      const std::string& uploadId) {
  // The LocalFile lives until sendParts has returned, keeping fd open for every part.
  LocalFile file;
  auto size = openForReading(fileName, file);
  if (!size) return platform::Fail(std::move(size.error()));
  const PartPlan plan = planParallelUploadParts(*size, client.MultipartSize);
  return uploadFileParts(client, bucket, object, uploadId, file.fd(), plan, PartStyle::kParallel);
}

}  // namespace

platform::Result<void> Client::UploadSuperFile(const std::string& bucket, const std::string& object,
                                               const std::string& fileName, const std::string& storageClass) {
  LocalFile file;
  auto size = openForReading(fileName, file);
  if (!size) return platform::Fail(std::move(size.error()));
  // Both checks run before any request: a file or a part size under MIN_MULTIPART_SIZE ends here
  // with nothing initiated.
  if (*size < MIN_MULTIPART_SIZE || MultipartSize < MIN_MULTIPART_SIZE) {
    return platform::Fail(NewNuvClientError("multipart size should not be less than 1MB"));
  }
  const PartPlan plan = planSuperFileParts(*size, MultipartSize);
  log::Debugf("starting upload super file, total parts: %d, part size: %d", plan.Count, plan.PartSize);

  // Initiation, parts and completion all go through this untimed copy, not through this client.
  const std::shared_ptr<Client> untimed = withoutTimeLimit();
  api::InitiateMultipartUploadArgs args;
  args.StorageClass = storageClass;
  // No content type is given for super-file uploads.
  auto init = untimed->InitiateMultipartUpload(bucket, object, "", &args);
  if (!init) return platform::Fail(std::move(init.error()));
  auto parts = uploadFileParts(*untimed, bucket, object, init->UploadId, file.fd(), plan, PartStyle::kSuperFile);
  auto done = completeOrAbort(*untimed, bucket, object, init->UploadId, std::move(parts));
  // Only success or the error is kept; the completion result is dropped.
  if (!done) return platform::Fail(std::move(done.error()));
  return {};
}

platform::Result<api::CompleteMultipartUploadResult> Client::ParallelUpload(
    const std::string& bucket, const std::string& object, const std::string& fileName,
    const std::string& contentType, const api::InitiateMultipartUploadArgs* args) {
  // Checked before initiating, so a size of zero or less sends no request.
  if (MultipartSize <= 0) return platform::Fail(NewNuvClientError("multipart size should be greater than 0"));
  auto init = InitiateMultipartUpload(bucket, object, contentType, args);
  if (!init) return platform::Fail(std::move(init.error()));
  // The part uploads are evaluated as an argument, so all of them finish before completeOrAbort
  // runs.
  return completeOrAbort(*this, bucket, object, init->UploadId,
                         parallelPartUpload(*this, bucket, object, fileName, init->UploadId));
}

}  // namespace nuv::yot
