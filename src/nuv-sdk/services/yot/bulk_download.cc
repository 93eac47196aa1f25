#include <fcntl.h>
#include <unistd.h>

#include "nuv-sdk/nuv/nuv_error.h"
#include "nuv-sdk/services/yot/client.h"
#include "nuv-sdk/services/yot/local_file.h"
#include "nuv-sdk/services/yot/part_runner.h"
#include "nuv-sdk/util/log/log.h"
#include "platform/sprintf.h"

namespace nuv::yot {

namespace {

// Fetches one part's range and writes it at its offset as it arrives.
platform::Result<void> downloadPart(Client& client, const std::string& bucket, const std::string& object,
                                    const PartPlan& plan, int64_t index, int fd, const std::string& fileName) {
  const int64_t offset = plan.Offset(index);
  const int64_t length = plan.Length(index);
  auto got = client.GetObject(bucket, object, nullptr, {offset, offset + length - 1});
  if (!got) {
    log::Errorf("download object part(offset:%d, size:%d) failed: %v", offset, length, got.error());
    return std::unexpected(std::move(got.error()));
  }
  log::Debugf("writing part %d with offset=%d, size=%d", index, offset, got->ContentLength);
  // An answer of another length than the range (a store that ignored the range) would put
  // wrong bytes at this offset.
  if (!got->Body()) return platform::Fail("download object part: the answer has no body");
  const int64_t stated = got->Answer->HttpResponse().ContentLength();
  platform::Result<void> written =
      stated >= 0 && stated != length
          ? platform::Fail(platform::Sprintf("download object part(offset:%d, size:%d): the answer holds %d bytes",
                                             offset, length, stated))
          : writeBodyAt(*got->Body(), length, fd, offset, fileName);
  got->Body()->Close();
  if (!written) return written;
  log::Debugf("writing part %d done", index);
  return {};
}

platform::Result<void> downloadInto(Client& client, const std::string& bucket, const std::string& object, int fd,
                                    const std::string& fileName) {
  auto meta = client.GetObjectMeta(bucket, object);
  if (!meta) return std::unexpected(std::move(meta.error()));
  if (meta->ContentLength < 0) return platform::Fail("the object's size is unknown");
  const PartPlan plan = planParts(meta->ContentLength, client.MultipartSize);
  log::Debugf("starting download super file, total parts: %d, part size: %d", plan.Count, plan.PartSize);
  return runParts(plan.Count, client.MaxParallel, [&](int64_t index) {
    return downloadPart(client, bucket, object, plan, index, fd, fileName);
  });
}

}  // namespace

platform::Result<void> Client::DownloadSuperFile(const std::string& bucket, const std::string& object,
                                                 const std::string& fileName) {
  if (MultipartSize <= 0) return std::unexpected(NewNuvClientError("multipart size should be greater than 0"));
  LocalFile file(::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (file.fd() < 0) return std::unexpected(fileError("open", fileName));
  auto downloaded = downloadInto(*withoutTimeLimit(), bucket, object, file.fd(), fileName);
  auto closed = file.Close(fileName);
  if (downloaded && !closed) downloaded = std::unexpected(std::move(closed.error()));
  if (!downloaded) ::unlink(fileName.c_str());
  return downloaded;
}

}  // namespace nuv::yot
