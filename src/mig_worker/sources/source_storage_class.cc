/*
 * Holds the storage-class tables of each store and the lookup that turns a source class into a yot
 * class. Each table is a fixed array of rules exposed under one span type, so MapStorageClass can
 * scan any of them. Rows flagged as archived also need a restore record that is still usable at
 * the given time. padObsRestoreDate rewrites an OBS restore record before it is checked.
 */
#include "mig_worker/sources/source_storage_class.h"

#include <array>
#include <vector>

#include "mig_worker/sources/restore_record.h"
#include "platform/sprintf.h"

namespace worker {

namespace {

// The empty source class maps to STANDARD. Only ARCHIVE needs a restore.
constexpr std::array kYot = {
    StorageClassRule{"", "STANDARD"},
    StorageClassRule{"STANDARD", "STANDARD"},
    StorageClassRule{"MAZ_STANDARD", "STANDARD"},
    StorageClassRule{"STANDARD_IA", "STANDARD_IA"},
    StorageClassRule{"MAZ_STANDARD_IA", "STANDARD_IA"},
    StorageClassRule{"COLD", "COLD"},
    StorageClassRule{"ARCHIVE", "ARCHIVE", true},
};

// S3-compatible stores report the default class explicitly as "STANDARD"; it is the same
// class as the one AWS leaves out.
constexpr std::array kS3 = {
    StorageClassRule{"", "STANDARD"},
    StorageClassRule{"STANDARD", "STANDARD"},
    StorageClassRule{"REDUCED_REDUNDANCY", "STANDARD"},
    StorageClassRule{"INTELLIGENT_TIERING", "STANDARD"},
    StorageClassRule{"STANDARD_IA", "STANDARD_IA"},
    StorageClassRule{"ONEZONE_IA", "STANDARD_IA"},
    StorageClassRule{"GLACIER", "COLD", true},
    StorageClassRule{"DEEP_ARCHIVE", "ARCHIVE", true},
};

// Here ARCHIVE maps to COLD and DEEP_ARCHIVE maps to ARCHIVE, which is a different mapping from
// the yot table's.
constexpr std::array kCos = {
    StorageClassRule{"", "STANDARD"},
    StorageClassRule{"STANDARD", "STANDARD"},
    StorageClassRule{"MAZ_STANDARD", "STANDARD"},
    StorageClassRule{"STANDARD_IA", "STANDARD_IA"},
    StorageClassRule{"MAZ_STANDARD_IA", "STANDARD_IA"},
    StorageClassRule{"ARCHIVE", "COLD", true},
    StorageClassRule{"DEEP_ARCHIVE", "ARCHIVE", true},
};

constexpr std::array kObs = {
    StorageClassRule{"", "STANDARD"},
    StorageClassRule{"STANDARD", "STANDARD"},
    StorageClassRule{"WARM", "STANDARD_IA"},
    StorageClassRule{"COLD", "COLD", true},
};

// The task names the class; an empty one has no row.
constexpr std::array kKs3 = {
    StorageClassRule{"STANDARD", "STANDARD"},
    StorageClassRule{"STANDARD_IA", "STANDARD_IA"},
    StorageClassRule{"ARCHIVE", "COLD", true},
};

}  // namespace

// Each span views its static array, so the arrays' differing lengths share one type and no copy is
// made.
const std::span<const StorageClassRule> kYotStorageClasses = kYot;
const std::span<const StorageClassRule> kS3StorageClasses = kS3;
const std::span<const StorageClassRule> kCosStorageClasses = kCos;
const std::span<const StorageClassRule> kObsStorageClasses = kObs;
const std::span<const StorageClassRule> kKs3StorageClasses = kKs3;

platform::Result<std::string> MapStorageClass(std::span<const StorageClassRule> table, std::string_view sourceClass,
                                              std::string_view restoreRecord, int64_t nowUnix) {
  // A linear scan with exact string comparison; the first row whose source matches decides the
  // result.
  for (const StorageClassRule& rule : table) {
    if (rule.source != sourceClass) continue;
    // The restore record is judged only for flagged rows, and nowUnix decides whether a finished
    // restore has expired.
    if (rule.needsRestore && !isRestoreRecordUsable(restoreRecord, nowUnix)) {
      return platform::Fail(platform::Sprintf(
          "source storage class: %s not allow download, it must be retrieved after thawing", std::string(sourceClass)));
    }
    return std::string(rule.target);
  }
  // Reached when no row matches. For the KS3 table this includes an empty class, since that table
  // has no "" row.
  return platform::Fail(platform::Sprintf("source storage class: %s not support", std::string(sourceClass)));
}

std::string padObsRestoreDate(std::string_view record) {
  const std::vector<std::string_view> pieces = splitRestoreRecord(record);
  // A record with fewer than four pieces, or with a fourth piece that is not 28 characters long,
  // is returned unchanged.
  if (pieces.size() < 4 || pieces[3].size() != 28) return std::string(record);
  std::string padded(pieces[0]);
  for (size_t i = 1; i < pieces.size(); ++i) {
    padded += '"';
    // The pieces are joined back with '"'. Only the fourth piece gets a "0" at index 5: "Mon, 2
    // Jan 2006 15:04:05 GMT" becomes "Mon, 02 Jan 2006 15:04:05 GMT", 29 characters.
    padded += i == 3 ? std::string(pieces[i]).insert(5, "0") : std::string(pieces[i]);
  }
  return padded;
}

}  // namespace worker
