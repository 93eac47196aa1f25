#pragma once

#include <string>

#include "common/task_info.h"
#include "guardedhttp/http_client.h"
#include "mig_worker/sources/data_source.h"
#include "mig_worker/sources/url_read.h"
#include "nuv-sdk/services/yot/api/put_object.h"
#include "platform/http/response.h"

namespace worker {

// An object read by URL (SrcObjectURL): the HTTP and the qarmo sources, which differ only in
// how they open the object and what they take from the opening answer.
class UrlDataSource final : public DataSource {
 public:
  // Keeps the opening answer for the first read; the client must outlive the adapter.
  UrlDataSource(guardedhttp::HTTPClient& c, const common::TaskInfo& taskInfo, nuv::yot::api::PutObjectArgs putArgs,
                platform::http::Response answer);

  platform::Result<nuv::Body> getBodyStream(const YotUploadInfo& info) const override;
  std::string getLastModified() const override { return lastModified; }
  SourceMeta getMeta() override { return {"unknown", &args}; }

 private:
  std::string objectName;
  std::string lastModified;
  std::string privateAccessURL;
  nuv::yot::api::PutObjectArgs args;
  guardedhttp::HTTPClient& client;
  mutable OpeningAnswer opening;
};

}  // namespace worker
