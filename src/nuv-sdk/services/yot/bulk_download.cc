#include <charconv>
#include <optional>

#include "nuv-sdk/nuv/nuv_error.h"
#include "nuv-sdk/services/yot/client.h"
#include "nuv-sdk/services/yot/local_file.h"
#include "nuv-sdk/services/yot/part_runner.h"
#include "nuv-sdk/util/log/log.h"
#include "platform/sprintf.h"
#include "utils/staged_file.h"

namespace nuv::yot {

namespace {

// The object's length that a "bytes first-last/length" answer states; none when it states none.
std::optional<int64_t> rangeTotal(const std::string& contentRange) {
  const auto slash = contentRange.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  int64_t total = 0;
  const char* begin = contentRange.data() + slash + 1;
  const char* end = contentRange.data() + contentRange.size();
  const auto [ptr, ec] = std::from_chars(begin, end, total);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return total;
}

// Fetches one part's range and writes it at its offset as it arrives. The answer must hold
// exactly the range, of an object still as long as the head found it, or wrong bytes would
// land at this offset.
platform::Result<void> downloadPart(Client& client, const std::string& bucket, const std::string& object,
                                    const PartPlan& plan, int64_t index, int fd, const std::string& fileName) {
  const int64_t offset = plan.Offset(index);
  const int64_t length = plan.Length(index);
  auto got = client.GetObject(bucket, object, nullptr, {offset, offset + length - 1});
  if (!got) {
    log::Errorf("download object part(offset:%d, size:%d) failed: %v", offset, length, got.error());
    return platform::Fail(std::move(got.error()));
  }
  log::Debugf("writing part %d with offset=%d, size=%d", index, offset, got->ContentLength);
  if (!got->Body()) return platform::Fail("download object part: the answer has no body");
  const int64_t stated = got->Answer->HttpResponse().ContentLength();
  if (stated >= 0 && stated != length) {
    return platform::Fail(platform::Sprintf("download object part(offset:%d, size:%d): the answer holds %d bytes",
                                            offset, length, stated));
  }
  if (auto total = rangeTotal(got->ContentRange); total && *total != plan.Size) {
    return platform::Fail(platform::Sprintf(
        "download object part(offset:%d, size:%d): the object is now %d bytes long, not %d", offset, length, *total,
        plan.Size));
  }
  if (auto written = writeBodyAt(*got->Body(), length, fd, offset, fileName); !written) return written;
  log::Debugf("writing part %d done", index);
  return {};
}

}  // namespace

// The parts go into a file beside the target, which replaces the target only once every part
// has arrived: a missing object or a failed part leaves what the user had untouched.
platform::Result<void> Client::DownloadSuperFile(const std::string& bucket, const std::string& object,
                                                 const std::string& fileName) {
  if (MultipartSize <= 0) return platform::Fail(NewNuvClientError("multipart size should be greater than 0"));
  const std::shared_ptr<Client> client = withoutTimeLimit();
  auto meta = client->GetObjectMeta(bucket, object);
  if (!meta) return platform::Fail(std::move(meta.error()));
  if (meta->ContentLength < 0) return platform::Fail("the object's size is unknown");
  auto file = utils::StagedFile::Create(fileName, 0644);
  if (!file) return platform::Fail(file.error());

  const PartPlan plan = planParts(meta->ContentLength, MultipartSize);
  log::Debugf("starting download super file, total parts: %d, part size: %d", plan.Count, plan.PartSize);
  const int fd = file->fd();
  auto downloaded = runParts(plan.Count, MaxParallel, [&](int64_t index) {
    return downloadPart(*client, bucket, object, plan, index, fd, fileName);
  });
  if (!downloaded) return downloaded;
  return file->Commit();
}

}  // namespace nuv::yot
