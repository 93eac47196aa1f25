#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/http/response.h"
#include "sourcesdk/answers.h"
#include "sourcesdk/request.h"
#include "sourcesdk/service_caller.h"

namespace sourcesdk {

// The object one request is about. An empty bucket means the endpoint is the bucket's own
// host (COS bucket URLs).
struct ObjectRef {
  std::string_view bucket;
  std::string_view key;
};

// What the S3-shaped services share: requests addressed to a bucket by virtual host
// ("bucket.endpoint/key") or by path ("endpoint/bucket/key"), signed by one scheme, sent
// through one ServiceCaller. Each service's client is a thin layer over it.
class BucketStore {
 public:
  // Adds the service's signature to a request whose path, query and headers are final.
  using Signer = std::function<void(Request& request, const ObjectRef& object)>;

  struct Settings {
    Endpoint endpoint;
    bool virtual_host = true;  // ignored for an IP address or "localhost" endpoint
    std::string header_prefix;  // "x-amz-": storage class, restore and user metadata headers
  };

  BucketStore(Settings settings, ServiceCaller caller, Signer signer);

  // HEAD of the object.
  platform::Result<ObjectHead> Head(const ObjectRef& object) const;
  // GET of the object, with "Range: <range>" when range is given (e.g. "bytes=0-9"). The
  // answer is returned with its status (200 or 206), headers and streaming body.
  platform::Result<platform::http::Response> Get(
      const ObjectRef& object, const std::optional<std::string>& range) const;
  // A request on a sub-resource of the object, with extra headers and an optional body;
  // returns the whole answer body.
  platform::Result<std::string> Call(
      std::string_view method, const ObjectRef& object,
      std::vector<std::pair<std::string, std::string>> query, std::string_view what,
      HeaderList headers = {}, std::string body = {}) const;
  // GET ?acl of the object; the answer body, read by the service's parser (XML or JSON),
  // gives the policy. An answer outside 2xx fails.
  using AclParser = platform::Result<AccessControlPolicy> (*)(std::string_view body);
  platform::Result<AccessControlPolicy> GetAcl(const ObjectRef& object,
                                                             AclParser parse) const;

 private:
  // The request as it will be sent, before signing.
  Request NewRequest(std::string_view method, const ObjectRef& object,
                     std::vector<std::pair<std::string, std::string>> query) const;
  static std::string Describe(std::string_view operation, const ObjectRef& object);

  Settings settings_;
  ServiceCaller caller_;
  Signer signer_;
};

}  // namespace sourcesdk

namespace sourcesdk {

// The two calls that every bucket/key client offers; each service's client adds its own.
class ObjectClient {
 public:
  // The object's metadata from a HEAD: its declared headers, storage class, restore record
  // and user metadata under the service's header prefix, and every header as received.
  platform::Result<ObjectHead> HeadObject(std::string_view bucket,
                                                        std::string_view key) const {
    return store_.Head({bucket, key});
  }
  // range: the Range header value ("bytes=0-9"), none for the whole object. The answer keeps
  // its status (200, 206), its headers (Content-Range) and its streaming body.
  platform::Result<platform::http::Response> GetObject(
      std::string_view bucket, std::string_view key,
      const std::optional<std::string>& range = std::nullopt) const {
    return store_.Get({bucket, key}, range);
  }

 protected:
  explicit ObjectClient(BucketStore store) : store_(std::move(store)) {}
  const BucketStore& store() const { return store_; }

 private:
  BucketStore store_;
};

}  // namespace sourcesdk
