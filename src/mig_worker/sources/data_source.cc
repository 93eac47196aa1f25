/*
 * Lists YotUploadInfo's fields in declaration order for the platform's record formatting, under
 * its type name.
 */
#include "mig_worker/sources/data_source.h"

#include "platform/sprintf.h"

namespace worker {

void YotUploadInfo::GoFormat(platform::GoRecord& r) const {
  r.Type("worker.YotUploadInfo");
  r.Field("uploadID", uploadID);
  r.Field("partNumber", partNumber);
  r.Field("rangeStart", rangeStart);
  r.Field("rangeEnd", rangeEnd);
  r.Field("contentLength", contentLength);
}

}  // namespace worker
