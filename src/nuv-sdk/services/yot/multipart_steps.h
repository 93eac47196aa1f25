#pragma once

#include <functional>
#include <string>
#include <vector>

#include "nuv-sdk/services/yot/api/multipart.h"
#include "nuv-sdk/services/yot/part_plan.h"
#include "platform/error.h"

namespace nuv::yot {

class Client;

// Sends the parts of a plan, at most client.MaxParallel at a time; sendPart(index) returns the
// part's ETag. The list is in part-number order.
platform::Result<std::vector<api::UploadInfoType>> sendParts(
    const Client& client, const PartPlan& plan,
    const std::function<platform::Result<std::string>(int64_t index)>& sendPart);

// Completes the upload with the parts, or aborts it when the parts failed or completing
// fails; the failure returned is the parts' or the completion's, never the abort's.
platform::Result<api::CompleteMultipartUploadResult> completeOrAbort(
    Client& client, const std::string& bucket, const std::string& object, const std::string& uploadId,
    platform::Result<std::vector<api::UploadInfoType>> parts);

}  // namespace nuv::yot
