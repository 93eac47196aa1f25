// HTTP dates and restore headers. A date that reads gives a value that formats and reads
// back to itself.
#include <string_view>

#include "mig_worker/sources/gmt_time.h"
#include "mig_worker/sources/restore_record.h"
#include "tests/reliability/fuzz/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto unix = worker::parseGMTToUnix(text)) {
    auto again = worker::parseGMTToUnix(platform::FormatHttpDate(*unix));
    if (!again || *again != *unix) fuzz::Violated("an HTTP date does not read back after formatting");
  }
  for (int64_t now : {int64_t{0}, int64_t{1700000000}, int64_t{-1}, INT64_MAX}) {
    (void)worker::isRestoreRecordUsable(text, now);
  }
  return 0;
}
