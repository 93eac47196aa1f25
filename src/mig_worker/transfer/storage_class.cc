/*
 * Chooses the storage class written at the destination. An explicitly named class passes through
 * unchanged. SAME_AS_SOURCE follows the source's class, mapped onto the MAZ classes when the
 * destination bucket is MAZ. Anything else is refused.
 */
#include "mig_worker/transfer/storage_class.h"

#include <array>
#include <algorithm>
#include <string_view>

namespace worker {

namespace {

constexpr std::array<std::string_view, 6> kNamedClasses = {"STANDARD",     "STANDARD_IA",    "COLD",
                                                           "ARCHIVE",      "MAZ_STANDARD",   "MAZ_STANDARD_IA"};
constexpr std::string_view kSameAsSource = "SAME_AS_SOURCE";

bool IsMazBucket(const std::string& bucketClass) {
  return bucketClass == "MAZ_STANDARD" || bucketClass == "MAZ_STANDARD_IA";
}

}  // namespace

platform::Result<std::string> chooseStorageClass(const std::string& dstStorageClass,
                                                 const std::string& dstBucketStorageClass,
                                                 const std::string& sourceClass) {
  // A named class is used as given, even on a MAZ bucket.
  if (std::ranges::find(kNamedClasses, dstStorageClass) != kNamedClasses.end()) return dstStorageClass;
  if (dstStorageClass != kSameAsSource) {
    return platform::Fail("the destination storageClass: " + dstStorageClass + " not supported");
  }
  if (!IsMazBucket(dstBucketStorageClass)) return sourceClass;
  // On a MAZ bucket only STANDARD and STANDARD_IA have a counterpart; a COLD source there, for
  // example, is refused.
  if (sourceClass == "STANDARD") return std::string("MAZ_STANDARD");
  if (sourceClass == "STANDARD_IA") return std::string("MAZ_STANDARD_IA");
  return platform::Fail("the destination storageClass: " + sourceClass + " not support migrate to yot MAZ");
}

}  // namespace worker
