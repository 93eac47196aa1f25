/*
 * Builds, signs and sends object requests to a bucket-style storage service. Each call starts from
 * NewRequest, which sets the endpoint, path and Host header for the object. The method then adds
 * its own headers and body and passes the finished request to signer_, so the signer sees it as it
 * will be sent. The request goes to caller_ with a short text naming the operation and object.
 */
#include "sourcesdk/bucket_store.h"

#include "sourcesdk/encoding.h"

namespace sourcesdk {

BucketStore::BucketStore(Settings settings, ServiceCaller caller, Signer signer)
    : settings_(std::move(settings)), caller_(std::move(caller)), signer_(std::move(signer)) {}

Request BucketStore::NewRequest(std::string_view method, const ObjectRef& object,
                                std::vector<std::pair<std::string, std::string>> query) const {
  Request request;
  request.method = std::string(method);
  request.endpoint = settings_.endpoint;
  request.query = std::move(query);
  const std::string key = UriEncode(object.key, true);
  // Three addressing forms: no bucket gives "/key". With virtual_host on and a host that is not an
  // address, bucket b on host h becomes host b.h with path "/key". Otherwise the path is "/b/key".
  if (object.bucket.empty()) {
    request.path = "/" + key;
  } else if (settings_.virtual_host && !settings_.endpoint.HostIsAddress()) {
    request.endpoint.host = std::string(object.bucket) + "." + request.endpoint.host;
    request.path = "/" + key;
  } else {
    request.path = "/" + std::string(object.bucket) + "/" + key;
  }
  // Set after the host may have gained the bucket, so Host matches the endpoint actually used.
  request.SetHeader("Host", request.endpoint.Authority());
  return request;
}

// For bucket "b" and key "k", "get object" gives "get object b/k"; with no bucket, "get object k".
std::string BucketStore::Describe(std::string_view operation, const ObjectRef& object) {
  std::string out(operation);
  out += ' ';
  if (!object.bucket.empty()) out += std::string(object.bucket) + "/";
  return out + std::string(object.key);
}

platform::Result<ObjectHead> BucketStore::Head(const ObjectRef& object) const {
  Request request = NewRequest("HEAD", object, {});
  signer_(request, object);
  auto response = caller_.Send(request, Describe("head object", object));
  if (!response) return platform::Fail(std::move(response.error()));
  // Only the answer's headers are read, using the service's own header prefix for storage class,
  // restore and metadata.
  return ParseObjectHead(response->headers, settings_.header_prefix);
}

platform::Result<platform::http::Response> BucketStore::Get(
    const ObjectRef& object, const std::optional<std::string>& range) const {
  Request request = NewRequest("GET", object, {});
  // The caller's range text becomes the header value unchanged, and it is set before signing.
  if (range) request.SetHeader("Range", *range);
  signer_(request, object);
  return caller_.Send(request, Describe("get object", object));
}

platform::Result<std::string> BucketStore::Call(
    std::string_view method, const ObjectRef& object,
    std::vector<std::pair<std::string, std::string>> query, std::string_view what,
    HeaderList headers, std::string body) const {
  Request request = NewRequest(method, object, std::move(query));
  // The header list is taken by value, so names and values can be moved into the request.
  for (auto& [name, value] : headers) request.SetHeader(std::move(name), std::move(value));
  request.body = std::move(body);
  signer_(request, object);
  return caller_.SendAndRead(request, Describe(what, object));
}

platform::Result<AccessControlPolicy> BucketStore::GetAcl(const ObjectRef& object,
                                                          AclParser parse) const {
  // The "acl" query with an empty value selects the ACL subresource; the caller supplies parse
  // because services answer in XML or JSON.
  auto body = Call("GET", object, {{"acl", ""}}, "get object acl");
  if (!body) return platform::Fail(std::move(body.error()));
  return parse(*body);
}

}  // namespace sourcesdk
