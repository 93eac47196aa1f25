#include "mig_worker/cos_source.h"
#include "mig_worker/data_source.h"
#include "mig_worker/fds_source.h"
#include "mig_worker/file_source.h"
#include "mig_worker/http_source.h"
#include "mig_worker/kodo_source.h"
#include "mig_worker/ks3_source.h"
#include "mig_worker/obs_source.h"
#include "mig_worker/oss_source.h"
#include "mig_worker/qarmo_source.h"
#include "mig_worker/s3_source.h"
#include "mig_worker/static_init.h"
#include "mig_worker/tables.h"
#include "mig_worker/tos_source.h"
#include "mig_worker/yot_source.h"
#include "mig_worker/yotshare_source.h"
#include "platform/sprintf.h"

namespace worker {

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
      return NewHTTPDataSource(taskInfo, logID, GuardedHTTPClient());
    case MigrateFromQARMOToYOT:
      return NewQARMODataSource(taskInfo, logID, QarmoHTTPClient());
    case MigrateFromFSToYOT:
    case MigrateFromFSToFS:
      return NewFSDataSource(taskInfo, logID);
    default:
      return platform::Fail(platform::Sprintf("taskType: %d not suppost", taskInfo.SrcType));
  }
}

}  // namespace worker
