#pragma once

#include <cstdint>

#include "tests/fakes/master/fake_master.h"

namespace bench {

// True when the request is a progress report that counts every one of `objects` done and
// none failed: the end of a benchmark's migration.
inline bool CountsEveryObject(const fakes::MasterRequest& request, int64_t objects) {
  if (request.action != fakes::MasterAction::kUpdate) return false;
  const auto doc = request.Json();
  if (!doc.contains("taskUpdateInfo") || !doc["taskUpdateInfo"].is_array()) return false;
  for (const auto& item : doc["taskUpdateInfo"]) {
    if (item.value("finishedCount", int64_t{0}) == objects && item.value("failedCount", int64_t{0}) == 0) return true;
  }
  return false;
}

}  // namespace bench
