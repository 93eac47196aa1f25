#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/task_info.h"
#include "mig_worker/sources/data_source.h"

namespace worker {

// A local file (SrcObjectName is its path).
class FSDataSource final : public DataSource {
 public:
  platform::Result<nuv::Body> getBodyStream(const YotUploadInfo& info) const override;
  std::string getLastModified() const override { return lastModified; }
  SourceMeta getMeta() override { return {"unknown", &args}; }

 private:
  friend platform::Result<std::unique_ptr<DataSource>> NewFSDataSource(const common::TaskInfo&, uint32_t);
  FSDataSource() = default;

  uint32_t logID = 0;
  std::string objectName;
  std::string lastModified;
  nuv::yot::api::PutObjectArgs args;
};

// Takes the file's status; the arguments carry the listed size (ObjectSize), not the file's.
platform::Result<std::unique_ptr<DataSource>> NewFSDataSource(const common::TaskInfo& taskInfo,
                                                                            uint32_t logID);

}  // namespace worker
