#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/task_info.h"
#include "logging/logengine/format_arg.h"
#include "mig_worker/sources/data_source.h"
#include "mig_worker/sources/source_read.h"
#include "nuv-sdk/services/yot/api/put_object.h"
#include "platform/error.h"
#include "platform/http/response.h"
#include "sourcesdk/answers.h"

namespace worker {

// An object of a store read through one of the source clients (S3 and S3-compatible, KS3,
// OBS, COS): everything is fixed at construction, and every read is one ranged GET.
class ObjectStoreDataSource final : public DataSource {
 public:
  // One GET of the object; range as RangeOf gives it. Captures the shared client.
  using Fetch = std::function<platform::Result<platform::http::Response>(const std::optional<std::string>& range)>;

  ObjectStoreDataSource(Fetch fetch, AnswerRules rules, nuv::yot::api::PutObjectArgs args, std::string lastModified,
                        std::string storageClassLabel)
      : fetch_(std::move(fetch)),
        rules_(rules),
        args_(std::move(args)),
        lastModified_(std::move(lastModified)),
        storageClassLabel_(std::move(storageClassLabel)) {}

  platform::Result<nuv::Body> getBodyStream(const YotUploadInfo& info) const override {
    return ReadSourceAnswer(fetch_(RangeOf(info)), info, args_.ContentLength, rules_);
  }
  std::string getLastModified() const override { return lastModified_; }
  SourceMeta getMeta() override { return {storageClassLabel_, &args_}; }

 private:
  const Fetch fetch_;
  const AnswerRules rules_;
  nuv::yot::api::PutObjectArgs args_;
  const std::string lastModified_;
  const std::string storageClassLabel_;
};

// One GET of the task's object through a bucket/key client.
template <class Client>
ObjectStoreDataSource::Fetch FetchTaskObject(std::shared_ptr<Client> client, const common::TaskInfo& taskInfo) {
  return [client = std::move(client), bucket = taskInfo.SrcBucketName, key = taskInfo.SrcObjectName](
             const std::optional<std::string>& range) { return client->GetObject(bucket, key, range); };
}

// A failed HEAD is logged at WARNING with failureLog ("[logid:%d] ...: %s", as WarnOnFailure)
// and returned unchanged; a successful one is logged at DEBUG.
platform::Result<sourcesdk::ObjectHead> CheckedHead(platform::Result<sourcesdk::ObjectHead> head,
                                                                  uint32_t logID, logengine::FormatArg failureLog);

// The upload arguments an object's HEAD gives: cache control, disposition and type when
// present, and its length (-1 when it declares none).
nuv::yot::api::PutObjectArgs ArgsFromHead(const sourcesdk::ObjectHead& head);

// The HEAD's last-modified time as an HTTP date; empty when it gives none.
std::string LastModifiedOf(const sourcesdk::ObjectHead& head);

// User metadata is not carried over; each entry is logged at DEBUG.
void LogUserMeta(uint32_t logID, const sourcesdk::ObjectHead& head);

// A Content-Length header value as a decimal number; anything else fails.
platform::Result<int64_t> ParseContentLength(const std::string& text);

// The current time in Unix seconds, for the restore-record test.
int64_t NowUnix();

}  // namespace worker
