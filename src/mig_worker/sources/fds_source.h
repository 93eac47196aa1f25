#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/task_info.h"
#include "mig_worker/sources/data_source.h"
#include "platform/error.h"
#include "sourcesdk/fds_client.h"

namespace worker {

// Xiaomi FDS (source type 5): the object's metadata gives its length and headers; the
// destination class is always "STANDARD".
platform::Result<std::unique_ptr<DataSource>> NewFdsDataSource(common::TaskInfo& taskInfo,
                                                                             uint32_t logID);

// The cached client of the key pair and endpoint, over a plain transport with default
// settings.
platform::Result<std::shared_ptr<sourcesdk::fds::Client>> getFdsClient(const std::string& ak,
                                                                                     const std::string& sk,
                                                                                     const std::string& endpoint);

}  // namespace worker
