/*
 * Picks and builds the data source adapter for a transfer from the task's source type. Each case
 * hands the task and log ID to that store's builder and returns its result unchanged, so builder
 * failures reach the caller as they are. Two pairs of types share an adapter: the YOT types share
 * one, and so do the FS types. Any source type without a case fails with a message that names its
 * number.
 */
#include "mig_worker/codes/tables.h"
#include "mig_worker/setup/static_init.h"
#include "mig_worker/sources/cos_source.h"
#include "mig_worker/sources/data_source.h"
#include "mig_worker/sources/fds_source.h"
#include "mig_worker/sources/file_source.h"
#include "mig_worker/sources/http_source.h"
#include "mig_worker/sources/kodo_source.h"
#include "mig_worker/sources/ks3_source.h"
#include "mig_worker/sources/obs_source.h"
#include "mig_worker/sources/oss_source.h"
#include "mig_worker/sources/qarmo_source.h"
#include "mig_worker/sources/s3_source.h"
#include "mig_worker/sources/tos_source.h"
#include "mig_worker/sources/yot_source.h"
#include "mig_worker/sources/yotshare_source.h"
#include "platform/sprintf.h"

namespace worker {

// Reads only taskInfo.SrcType to choose the adapter; the rest of the task goes to the chosen
// builder.
platform::Result<std::unique_ptr<DataSource>> newDataSource(common::TaskInfo& taskInfo, uint32_t logID) {
  switch (taskInfo.SrcType) {
    case MigrateFromCOSToYOT:
      return NewCosDataSource(taskInfo, logID);
    case MigrateFromOBSToYOT:
      return NewObsDataSource(taskInfo, logID);
    case MigrateFromS3ToYOT:
      return NewS3DataSource(taskInfo, logID);
    case MigrateFromKS3ToYOT:
      return NewKs3DataSource(taskInfo, logID);
    case MigrateFromYOTToYOT:
    // A YOT source is read the same way whether it is copied to YOT or to FS.
    case MigrateFromYOTToFS:
      return NewYotDataSource(taskInfo, logID);
    case MigrateFromYOTSHAREToYOT:
      return NewYotShareDataSource(taskInfo, logID);
    case MigrateFromOSSToYOT:
      return NewOssDataSource(taskInfo, logID);
    case MigrateFromTOSToYOT:
      return NewTosDataSource(taskInfo, logID);
    case MigrateFromFDSToYOT:
      return NewFdsDataSource(taskInfo, logID);
    case MigrateFromKODOToYOT:
      return NewKodoDataSource(taskInfo, logID);
    case MigrateFromHTTPToYOT:
      // The HTTP and QARMO builders receive an HTTP client as an argument; the other builders
      // receive none.
      return NewHTTPDataSource(taskInfo, logID, GuardedHTTPClient());
    case MigrateFromQARMOToYOT:
      return NewQARMODataSource(taskInfo, logID, QarmoHTTPClient());
    case MigrateFromFSToYOT:
    case MigrateFromFSToFS:
      return NewFSDataSource(taskInfo, logID);
    default:
      // The type is formatted with %d, so the message shows the raw number of an unknown type.
      return platform::Fail(platform::Sprintf("taskType: %d not suppost", taskInfo.SrcType));
  }
}

}  // namespace worker
