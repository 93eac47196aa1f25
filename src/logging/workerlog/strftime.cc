/*
 * Converts a chrono time point to local time for the shared time formatter.
 */
#include "logging/workerlog/strftime.h"

#include "logging/logengine/local_time.h"
#include "logging/logengine/time_format.h"

namespace workerlog::strftime {

std::string Format(std::string_view pattern, std::chrono::system_clock::time_point time) {
  return logengine::FormatTime(pattern, logengine::ToLocal(time));
}

}  // namespace workerlog::strftime
