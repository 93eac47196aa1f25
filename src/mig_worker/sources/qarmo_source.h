#pragma once

#include <cstdint>
#include <memory>

#include "common/task_info.h"
#include "guardedhttp/http_client.h"
#include "mig_worker/sources/data_source.h"

namespace worker {

// The plain client of qarmo reads: default settings, redirects followed, its own connections.
guardedhttp::HTTPClient& QarmoHTTPClient();

// An object of the qarmo service, read by URL (SrcObjectURL) with a plain HTTP client; the
// task's keys are not used. GETs the URL, keeping the answer for the first read; only a 404
// is refused here. The client must outlive the adapter.
platform::Result<std::unique_ptr<DataSource>> NewQARMODataSource(const common::TaskInfo& taskInfo, uint32_t logID,
                                                                 guardedhttp::HTTPClient& client);

}  // namespace worker
