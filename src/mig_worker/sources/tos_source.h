#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/task_info.h"
#include "mig_worker/sources/data_source.h"
#include "platform/error.h"
#include "sourcesdk/answers.h"
#include "sourcesdk/tos_client.h"

namespace worker {

// Volcengine TOS (source type 10). Heads the object, maps its class ("STANDARD", "IA",
// "ARCHIVE_FR"; an "ARCHIVE" object is restored first: the transfer is sent back until the
// restore has finished, and an expired restored copy is copied without a class), and takes
// its ACL over for DstACL "SAME_AS_SOURCE".
platform::Result<std::unique_ptr<DataSource>> NewTosDataSource(common::TaskInfo& taskInfo,
                                                                             uint32_t logID);

// A client for the endpoint, made from the cached factory of the key pair and region; the
// factories (and their connection pools, with the TOS transport settings) are shared by
// every transfer of that key pair and region.
platform::Result<std::shared_ptr<sourcesdk::tos::Client>> getTosClient(const std::string& ak,
                                                                                     const std::string& sk,
                                                                                     const std::string& region,
                                                                                     const std::string& endpoint,
                                                                                     uint32_t logID);

// "public-read" when a grant gives the all-users group READ or FULL_CONTROL, as TOS ACL
// answers express a public object; otherwise "private".
std::string tosCannedAcl(const sourcesdk::AccessControlPolicy& policy);

}  // namespace worker
