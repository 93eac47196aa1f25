/*
 * Writes a GetTaskRequest into a log record, with the token shown only as a mask sized by its
 * length.
 */
#include "common/task_records.h"

#include "common/redact.h"
#include "platform/sprintf.h"

namespace common {

void GetTaskRequest::GoFormat(platform::GoRecord& r) const {
  r.Type("common.GetTaskRequest");
  r.Field("TaskNum", TaskNum);
  r.Field("SecurityToken", MaskedKey(SecurityToken.size()));
  r.Field("ClientIP", ClientIP);
}

}  // namespace common
