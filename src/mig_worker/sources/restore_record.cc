/*
 * Judges an object store's restore header by the pieces between its double quotes.
 */
#include "mig_worker/sources/restore_record.h"

#include "mig_worker/sources/gmt_time.h"

namespace worker {

std::vector<std::string_view> splitRestoreRecord(std::string_view record) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (size_t quote = record.find('"'); quote != std::string_view::npos; quote = record.find('"', start)) {
    pieces.push_back(record.substr(start, quote - start));
    start = quote + 1;
  }
  pieces.push_back(record.substr(start));
  return pieces;
}

bool isRestoreRecordUsable(std::string_view record, int64_t nowUnix) {
  const std::vector<std::string_view> pieces = splitRestoreRecord(record);
  // Exactly four quotes, as in ongoing-request="x", expiry-date="y", give five pieces with y
  // fourth; any other count is refused, and the expiry must be strictly after nowUnix.
  if (pieces.size() != 5) return false;
  const auto expiry = parseGMTToUnix(pieces[3]);
  return expiry.has_value() && nowUnix < *expiry;
}

}  // namespace worker
