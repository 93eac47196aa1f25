#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/task_info.h"
#include "mig_worker/sources/data_source.h"
#include "platform/error.h"
#include "sourcesdk/oss_client.h"

namespace worker {

// Aliyun OSS (source type 2). Heads the object, maps its class ("Standard", "IA"; an
// "Archive" object is restored first: the transfer is sent back until the restore has
// finished), and takes its ACL over for DstACL "SAME_AS_SOURCE".
platform::Result<std::unique_ptr<DataSource>> NewOssDataSource(common::TaskInfo& taskInfo,
                                                                             uint32_t logID);

// The cached client of the key pair and endpoint.
platform::Result<std::shared_ptr<sourcesdk::oss::Client>> getOssClient(const std::string& ak,
                                                                                     const std::string& sk,
                                                                                     const std::string& endpoint);
// The cached handle of the bucket on that client, after the client's check of its name.
platform::Result<std::shared_ptr<sourcesdk::oss::Bucket>> getOssBucket(const std::string& ak,
                                                                                     const std::string& sk,
                                                                                     const std::string& endpoint,
                                                                                     const std::string& bucket);

// The canned ACL taken over from an OSS object ACL: "public-read" for "public-read" and
// "public-read-write", "private" for anything else ("default" included).
std::string ossCannedAcl(std::string_view objectAcl);

}  // namespace worker
