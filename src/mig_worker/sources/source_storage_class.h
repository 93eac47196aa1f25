#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.h"

// How each object store's storage classes map onto the yot classes.
namespace worker {

struct StorageClassRule {
  std::string_view source;  // the class as the source reports it ("" when it reports none)
  std::string_view target;  // the yot class written into the upload arguments
  // An archived class: readable only once its restore record shows a finished restore
  // that has not expired.
  bool needsRestore = false;
};

extern const std::span<const StorageClassRule> kYotStorageClasses;
extern const std::span<const StorageClassRule> kS3StorageClasses;
extern const std::span<const StorageClassRule> kCosStorageClasses;
extern const std::span<const StorageClassRule> kObsStorageClasses;
extern const std::span<const StorageClassRule> kKs3StorageClasses;

// The yot class for a source class, by exact comparison. A class without a row fails with
// "source storage class: %s not support"; an archived class whose restore record is not
// usable at nowUnix fails with "... not allow download, it must be retrieved after thawing".
platform::Result<std::string> MapStorageClass(std::span<const StorageClassRule> table,
                                                            std::string_view sourceClass,
                                                            std::string_view restoreRecord, int64_t nowUnix);

// OBS writes a one-digit day of the month ("Mon, 2 Jan 2006 15:04:05 GMT", 28 characters):
// the date in its restore record is padded to two digits so that it parses.
std::string padObsRestoreDate(std::string_view record);

}  // namespace worker
