#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/task_info.h"
#include "guardedhttp/http_client.h"
#include "mig_worker/sources/data_source.h"
#include "mig_worker/sources/url_read.h"

namespace worker {

// An object read by URL (SrcObjectURL) through the guarded HTTP client.
class HTTPDataSource final : public DataSource {
 public:
  platform::Result<nuv::Body> getBodyStream(const YotUploadInfo& info) const override;
  std::string getLastModified() const override { return lastModified; }
  SourceMeta getMeta() override { return {"unknown", &args}; }

 private:
  friend platform::Result<std::unique_ptr<DataSource>> NewHTTPDataSource(common::TaskInfo&, uint32_t,
                                                                         guardedhttp::HTTPClient&);
  explicit HTTPDataSource(guardedhttp::HTTPClient& c) : client(c) {}

  uint32_t logID = 0;
  std::string objectName;
  std::string lastModified;
  std::string privateAccessURL;
  nuv::yot::api::PutObjectArgs args;
  guardedhttp::HTTPClient& client;
  mutable OpeningAnswer opening;
};

// GETs the URL and sets taskInfo.ObjectSize to the answer's length (-1 when it gives none),
// keeping the answer for the first read; the client must outlive the adapter.
platform::Result<std::unique_ptr<DataSource>> NewHTTPDataSource(common::TaskInfo& taskInfo,
                                                                              uint32_t logID,
                                                                              guardedhttp::HTTPClient& client);

}  // namespace worker
