#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/task_info.h"
#include "mig_worker/sources/data_source.h"
#include "nuv-sdk/services/yot/client.h"

namespace worker {

// An object of a yot bucket, read with the task's keys (or, for a shared bucket, with
// temporary credentials).
class YotDataSource final : public DataSource {
 public:
  platform::Result<nuv::Body> getBodyStream(const YotUploadInfo& info) const override;
  std::string getLastModified() const override { return lastModified; }
  SourceMeta getMeta() override { return {storageClassLabel, &args}; }

  // For DstACL "SAME_AS_SOURCE": the canned ACL the source object's own ACL asks for; none
  // when the object has no ACL of its own.
  platform::Result<void> SetObjectACL();

 private:
  friend platform::Result<std::unique_ptr<DataSource>> buildYotDataSource(std::shared_ptr<nuv::yot::Client>,
                                                                          common::TaskInfo&, uint32_t, bool);
  YotDataSource() = default;

  uint32_t logID = 0;
  std::shared_ptr<nuv::yot::Client> yotClient;
  nuv::yot::api::PutObjectArgs args;
  std::string lastModified;
  std::string bucketName;
  std::string objectName;
  std::string dstACL;
  std::string storageClassLabel;  // the task's SrcStorageClass
};

// Types 8 and 14: the client from getYotClient; sets taskInfo.ObjectSize to the object's length.
platform::Result<std::unique_ptr<DataSource>> NewYotDataSource(common::TaskInfo& taskInfo,
                                                                             uint32_t logID);

// Heads the object through the client and builds the adapter; writeObjectSize sets
// taskInfo.ObjectSize to the object's length.
platform::Result<std::unique_ptr<DataSource>> buildYotDataSource(std::shared_ptr<nuv::yot::Client> client,
                                                                               common::TaskInfo& taskInfo,
                                                                               uint32_t logID, bool writeObjectSize);

}  // namespace worker
