#pragma once

#include <map>
#include <string>

#include "nuv-sdk/nuv/nuv_client.h"
#include "nuv-sdk/services/yot/api/yot_context.h"
#include "platform/error.h"

namespace nuv::yot::api {

struct PutSymlinkArgs {
  std::string ForbidOverwrite;  // "true" or "false"
  std::string StorageClass;     // any known class but ARCHIVE
  std::map<std::string, std::string> UserMeta;
  std::string SymlinkBucket;  // the target's bucket, when it is another one
};

// Makes `link` a symbolic link to `target`.
platform::Result<void> PutObjectSymlink(nuv::Client& client,
                                                      const std::string& bucket,
                                                      const std::string& target,
                                                      const std::string& link,
                                                      const PutSymlinkArgs* args,
                                                      const YotContext& context);

// The link's target: "yot://" + bucket + "/" + target when it names another bucket.
platform::Result<std::string> GetObjectSymlink(nuv::Client& client,
                                                             const std::string& bucket,
                                                             const std::string& link,
                                                             const YotContext& context);

}  // namespace nuv::yot::api
