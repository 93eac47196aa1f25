#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/task_info.h"
#include "guardedhttp/http_client.h"
#include "mig_worker/sources/data_source.h"
#include "mig_worker/sources/url_read.h"

namespace worker {

// An object of the qarmo service, read by URL (SrcObjectURL) with a plain HTTP client; the
// task's keys are not used.
class QARMODataSource final : public DataSource {
 public:
  platform::Result<nuv::Body> getBodyStream(const YotUploadInfo& info) const override;
  std::string getLastModified() const override { return lastModified; }
  SourceMeta getMeta() override { return {"unknown", &args}; }

 private:
  friend platform::Result<std::unique_ptr<DataSource>> NewQARMODataSource(const common::TaskInfo&, uint32_t,
                                                                          guardedhttp::HTTPClient&);
  explicit QARMODataSource(guardedhttp::HTTPClient& c) : client(c) {}

  uint32_t logID = 0;
  std::string objectName;
  std::string lastModified;
  std::string privateAccessURL;
  nuv::yot::api::PutObjectArgs args;
  guardedhttp::HTTPClient& client;
  mutable OpeningAnswer opening;
};

// The plain client of qarmo reads: default settings, redirects followed, its own connections.
guardedhttp::HTTPClient& QarmoHTTPClient();

// GETs the URL, keeping the answer for the first read; only a 404 is refused here. The
// client must outlive the adapter.
platform::Result<std::unique_ptr<DataSource>> NewQARMODataSource(const common::TaskInfo& taskInfo,
                                                                               uint32_t logID,
                                                                               guardedhttp::HTTPClient& client);

}  // namespace worker
