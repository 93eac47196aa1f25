/*
 * Picks the data source for a task by its SrcType: HTTP and QARMO sources each get their own HTTP
 * client, and both file-system kinds share the file source.
 */
#include "mig_worker/data_source.h"
#include "mig_worker/file_source.h"
#include "mig_worker/http_source.h"
#include "mig_worker/qarmo_source.h"
#include "mig_worker/static_init.h"
#include "mig_worker/tables.h"
#include "platform/sprintf.h"

namespace worker {

platform::Result<std::unique_ptr<DataSource>> newDataSource(common::TaskInfo& taskInfo, uint32_t logID) {
  switch (taskInfo.SrcType) {
    case MigrateFromHTTPToYOT:
      return NewHTTPDataSource(taskInfo, logID, GuardedHTTPClient());
    case MigrateFromQARMOToYOT:
      return NewQARMODataSource(taskInfo, logID, QarmoHTTPClient());
    case MigrateFromFSToYOT:
    case MigrateFromFSToFS:
      return NewFSDataSource(taskInfo, logID);
    // Any other type fails with an error naming its number.
    default:
      return platform::Fail(platform::Sprintf("taskType: %d not suppost", taskInfo.SrcType));
  }
}

}  // namespace worker
