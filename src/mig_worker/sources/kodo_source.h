#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/task_info.h"
#include "guardedhttp/http_client.h"
#include "mig_worker/sources/data_source.h"
#include "platform/error.h"
#include "sourcesdk/kodo_client.h"

namespace worker {

// How long a signed private download URL stays valid, in seconds.
inline constexpr int64_t kKodoUrlValidSeconds = 1800;

// What a Kodo adapter reaches the service through.
struct KodoReach {
  guardedhttp::HTTPClient* client = nullptr;  // reads of signed URLs; outlives every adapter
  std::string rsHost{sourcesdk::kodo::kDefaultRsHost};  // the management host of file information
  std::function<int64_t()> now;  // Unix seconds, for the URL deadlines
};

// The worker's guarded HTTP client, Kodo's management host and the system clock.
KodoReach DefaultKodoReach();

// Qiniu Kodo (source type 4; SrcEndpoint is the bucket's download domain). Probes the object
// through a signed private download URL, takes its length and class from its file
// information, and reads through a URL signed afresh for each read, so a transfer that
// outlasts one URL's validity still reads.
platform::Result<std::unique_ptr<DataSource>> NewKodoDataSource(common::TaskInfo& taskInfo,
                                                                              uint32_t logID);
platform::Result<std::unique_ptr<DataSource>> NewKodoDataSource(common::TaskInfo& taskInfo,
                                                                              uint32_t logID,
                                                                              const KodoReach& reach);

// The cached key pair.
platform::Result<std::shared_ptr<sourcesdk::kodo::Mac>> getKodoClient(const std::string& ak,
                                                                                    const std::string& sk);
// The cached bucket manager of the key pair (and bucket) at the management host.
platform::Result<std::shared_ptr<sourcesdk::kodo::BucketManager>> getKodoBucketManager(
    const std::string& ak, const std::string& sk, const std::string& bucket,
    const std::string& rsHost = std::string(sourcesdk::kodo::kDefaultRsHost));

// Checks that the domain and the object name join into a URL.
platform::Result<void> KodoMakePublicURL(std::string_view domain, std::string_view objectName);
// The object's private download URL signed with the key pair, valid for kKodoUrlValidSeconds
// from nowUnix.
platform::Result<std::string> getPrivateAccessURL(const sourcesdk::kodo::Mac& mac,
                                                                std::string_view domain,
                                                                std::string_view objectName, int64_t nowUnix);

// The yot class of a Kodo file type: 0 "STANDARD", 1 "STANDARD_IA", 2 "COLD", 3 "ARCHIVE";
// any other fails with "source storage class: %d not support".
platform::Result<std::string> kodoStorageClass(int fileType);

}  // namespace worker
