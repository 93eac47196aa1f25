#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mig_worker/sources/data_source.h"
#include "mig_worker/sources/object_store_source.h"
#include "platform/error.h"
#include "platform/http/response.h"
#include "platform/sprintf.h"

namespace worker {

// The bytes of one GET answer for a read request of a store that answers with the object's own
// length (an ObjectStoreDataSource's ReadAnswer): the range rule of the shared reads, then
// exactly contentLength bytes and the check that they are the bytes asked for. The answer is
// closed on every path; a failed request is returned as it is.
platform::Result<nuv::Body> ReadSizedAnswer(platform::Result<platform::http::Response> answer,
                                                          const YotUploadInfo& info, int64_t objectLength);

// One GET of bucket/key through a shared bucket/key client; a failure is wrapped with
// failureFormat ("get source object error: %s").
template <class Client>
ObjectStoreDataSource::Fetch FetchBucketObject(std::shared_ptr<Client> client, std::string bucket, std::string key,
                                             std::string_view failureFormat) {
  return [client = std::move(client), bucket = std::move(bucket), key = std::move(key), failureFormat](
             const std::optional<std::string>& range) -> platform::Result<platform::http::Response> {
    auto answer = client->GetObject(bucket, key, range);
    if (!answer) return platform::Fail(platform::Sprintf(failureFormat, answer.error().Message()));
    return answer;
  };
}

}  // namespace worker
