#pragma once

#include <cstdint>
#include <memory>

#include "common/task_info.h"
#include "guardedhttp/http_client.h"
#include "mig_worker/sources/data_source.h"

namespace worker {

// An object read by URL (SrcObjectURL) through the guarded HTTP client: GETs the URL and
// sets taskInfo.ObjectSize to the answer's length (-1 when it gives none), keeping the answer
// for the first read; the client must outlive the adapter.
platform::Result<std::unique_ptr<DataSource>> NewHTTPDataSource(common::TaskInfo& taskInfo, uint32_t logID,
                                                                guardedhttp::HTTPClient& client);

}  // namespace worker
