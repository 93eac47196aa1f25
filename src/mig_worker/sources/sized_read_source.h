#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "mig_worker/sources/data_source.h"
#include "nuv-sdk/services/yot/api/put_object.h"
#include "platform/error.h"
#include "platform/http/response.h"
#include "platform/sprintf.h"

namespace worker {

// The bytes of one GET answer for a read request: the range rule of the shared reads, then
// exactly contentLength bytes and the check that they are the bytes asked for. The answer is
// closed on every path; a failed request is returned as it is.
platform::Result<nuv::Body> ReadSizedAnswer(platform::Result<platform::http::Response> answer,
                                                          const YotUploadInfo& info, int64_t objectLength);

// An object read by one GET per read request with an exact-size read (the stores that answer
// with the object's own length: OSS, TOS, FDS, Kodo). Everything is fixed at construction.
class SizedReadDataSource final : public DataSource {
 public:
  // One GET of the object with the Range value (none for a whole read); its failure already
  // carries the adapter's own text.
  using Fetch = std::function<platform::Result<platform::http::Response>(const std::optional<std::string>& range)>;

  SizedReadDataSource(Fetch fetch, nuv::yot::api::PutObjectArgs args, std::string lastModified,
                      std::string storageClassLabel)
      : fetch_(std::move(fetch)),
        args_(std::move(args)),
        lastModified_(std::move(lastModified)),
        storageClassLabel_(std::move(storageClassLabel)) {}

  platform::Result<nuv::Body> getBodyStream(const YotUploadInfo& info) const override;
  std::string getLastModified() const override { return lastModified_; }
  SourceMeta getMeta() override { return {storageClassLabel_, &args_}; }

 private:
  const Fetch fetch_;
  nuv::yot::api::PutObjectArgs args_;
  const std::string lastModified_;
  const std::string storageClassLabel_;
};

// One GET of bucket/key through a shared bucket/key client; a failure is wrapped with
// failureFormat ("get source object error: %s").
template <class Client>
SizedReadDataSource::Fetch FetchBucketObject(std::shared_ptr<Client> client, std::string bucket, std::string key,
                                             std::string_view failureFormat) {
  return [client = std::move(client), bucket = std::move(bucket), key = std::move(key), failureFormat](
             const std::optional<std::string>& range) -> platform::Result<platform::http::Response> {
    auto answer = client->GetObject(bucket, key, range);
    if (!answer) return platform::Fail(platform::Sprintf(failureFormat, answer.error().Message()));
    return answer;
  };
}

}  // namespace worker
