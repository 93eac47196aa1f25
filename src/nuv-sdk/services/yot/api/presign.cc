/*
 * Builds a presigned URL for one object on a standalone HTTP request. It sets the method and
 * endpoint and chooses between a bucket-in-host and a bucket-in-path address. It then adds the
 * caller's headers and parameters and signs with the given signer. Finally it moves the signature
 * into the query, so the URL alone carries it.
 */
#include "nuv-sdk/services/yot/api/presign.h"

#include "nuv-sdk/http/request.h"
#include "nuv-sdk/services/yot/api/operation.h"
#include "nuv-sdk/services/yot/api/routing.h"
#include "nuv-sdk/util/uri.h"

namespace nuv::yot::api {

platform::Result<std::string> GeneratePresignedUrlInternal(
    const NuvClientConfiguration& config, const auth::Signer& signer, const std::string& bucket,
    const std::string& object, int64_t expire, const std::map<std::string, std::string>* headers,
    const std::string& method, const std::map<std::string, std::string>* params, bool pathStyle) {
  if (auto named = requireObjectName(object); !named) return platform::Fail(named.error());
  http::Request request;
  request.SetMethod(method.empty() ? "GET" : method);
  request.SetEndpoint(config.Endpoint);

  if (auto checked = checkEndpointHost(request.Host()); !checked) {
    return platform::Fail(checked.error());
  }
  // The custom-domain test looks at the host, never at the endpoint text with its scheme.
  const bool virtual_host = !(pathStyle || bucket.empty() || isIpHost(request.Host()));
  const bool custom_domain = config.CnameEnabled || isCnameLikeHost(request.Host());
  std::string host = request.Host();
  std::string path;
  if (!virtual_host) {
    path = getObjectUri(bucket, object);
    if (custom_domain) path = getCnameUri(path);
  } else {
    path = "/" + object;
    if (!custom_domain) {
      if (auto checked = checkBucketForHost(bucket); !checked) return platform::Fail(checked.error());
      host = bucket + "." + host;
    }
  }
  request.SetHost(host);
  request.SetUri(path);
  request.SetHeader("Host", host);
  if (headers) {
    for (const auto& [name, value] : *headers) request.SetHeader(name, value);
  }
  if (params) request.SetParams(*params);

  auth::SignOptions options = config.SignOption;
  if (expire != 0) options.ExpireSeconds = static_cast<int>(expire);
  const auth::NuvCredentials* credentials = config.Credentials.get();
  // The session token goes into the query before signing, so the signature covers it.
  if (credentials && !credentials->SessionToken.empty()) {
    request.SetParam("x-nuv-security-token", credentials->SessionToken);
  }
  signer.Sign(request, credentials, options);
  // The signer's Authorization header value is copied into the query as the authorization
  // parameter.
  request.SetParam("authorization", request.Header("Authorization"));
  return request.Protocol() + "://" + request.Host() + util::UriEncode(request.Uri(), false) + "?" +
         request.QueryString();
}

}  // namespace nuv::yot::api
