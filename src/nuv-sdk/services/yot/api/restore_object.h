#pragma once

#include <cstdint>
#include <string>

#include "nuv-sdk/nuv/nuv_client.h"
#include "nuv-sdk/services/yot/api/yot_context.h"
#include "platform/error.h"

namespace nuv::yot::api {

struct ArchiveRestoreArgs {
  std::string RestoreTier;  // "Standard" or "Expedited"
  int64_t RestoreDays = 0;
};

// Asks the store to restore an archived object for RestoreDays days.
platform::Result<void> RestoreObject(nuv::Client& client, const std::string& bucket,
                                                   const std::string& object,
                                                   const ArchiveRestoreArgs& args,
                                                   const YotContext& context);

}  // namespace nuv::yot::api
