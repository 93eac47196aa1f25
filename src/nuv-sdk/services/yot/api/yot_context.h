#pragma once

#include <string>

namespace nuv::yot::api {

// What routing needs besides the endpoint: the bucket a request addresses (empty for requests
// that address none) and whether the bucket stays in the path.
struct YotContext {
  std::string Bucket;
  bool PathStyleEnable = false;
};

}  // namespace nuv::yot::api
