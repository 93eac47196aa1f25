/*
 * Builds the source for a shared yot bucket. The client is made from the task's keys, session
 * token and endpoint, and the common yot build then runs with writeObjectSize false, so
 * taskInfo.ObjectSize keeps its listed value.
 */
#include "mig_worker/sources/yotshare_source.h"

#include "mig_worker/sources/source_clients.h"
#include "mig_worker/sources/warn_on_failure.h"
#include "mig_worker/sources/yot_source.h"

namespace worker {

platform::Result<std::unique_ptr<DataSource>> NewYotShareDataSource(common::TaskInfo& taskInfo, uint32_t logID) {
  auto client =
      WarnOnFailure(getYotShareClient(taskInfo.SrcAk, taskInfo.SrcSk, taskInfo.SrcStsToken, taskInfo.SrcEndpoint),
                    logID, "[logid:%d] get yot client error: %s");
  if (!client) return platform::Fail(std::move(client.error()));
  return buildYotDataSource(std::move(*client), taskInfo, logID, false);
}

}  // namespace worker
