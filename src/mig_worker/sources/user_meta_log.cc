/*
 * Logs each user metadata header of an answer at DEBUG, one line per header, tagged with the
 * task's log id.
 */
#include "mig_worker/sources/user_meta_log.h"

#include <string>

#include "logging/workerlog/log.h"
#include "platform/ascii.h"

namespace worker {

void logUserMetaHeaders(uint32_t logID, const platform::http::Headers& headers, std::string_view prefix) {
  // The prefix is part of the format text, so each logged line shows the prefix followed by the
  // value.
  const std::string format = "[logid:%d] resource user meta %s: " + std::string(prefix) + "%s";
  for (const auto& [name, value] : headers.Entries()) {
    // A header whose name is exactly the prefix is skipped, because the size test needs at least
    // one byte after the prefix.
    if (name.size() > prefix.size() && platform::StartsWithIgnoreCase(name, prefix)) {
      workerlog::log::Logger.Debug(format, logID, name, value);
    }
  }
}

}  // namespace worker
