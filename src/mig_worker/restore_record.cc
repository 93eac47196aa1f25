/*
 * Splits a restore header value on double quotes and accepts it when the fourth piece parses as a
 * GMT date later than nowUnix.
 */
#include "mig_worker/restore_record.h"

#include <string>
#include <vector>

#include "mig_worker/gmt_time.h"

namespace worker {

bool isRestoreRecordUsable(std::string_view record, int64_t nowUnix) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (size_t quote = record.find('"'); quote != std::string_view::npos; quote = record.find('"', start)) {
    pieces.push_back(record.substr(start, quote - start));
    start = quote + 1;
  }
  pieces.push_back(record.substr(start));
  // Four quotes give five pieces; any other count rejects the record.
  if (pieces.size() != 5) return false;
  const auto expiry = parseGMTToUnix(pieces[3]);
  return expiry.has_value() && nowUnix < *expiry;
}

}  // namespace worker
