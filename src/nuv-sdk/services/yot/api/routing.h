#pragma once

#include <string>

#include "nuv-sdk/http/request.h"
#include "nuv-sdk/services/yot/api/yot_context.h"
#include "platform/error.h"

namespace nuv::yot::api {

// "/" + bucket + "/" + object and "/" + bucket: the paths operations start from.
std::string getObjectUri(const std::string& bucket, const std::string& object);
std::string getBucketUri(const std::string& bucket);
// The path without its first segment ("/b/k" -> "/k", "/b" -> "/"); empty stays empty.
std::string getCnameUri(const std::string& path);

// Host tests; each looks at the host without its port.
std::string getDomainWithoutPort(const std::string& host);
bool isVirtualHost(const std::string& host);  // bucket.region.<service domain>
bool isYotHost(const std::string& host);      // region.<service domain>
bool isIpHost(const std::string& host);
bool isCnameLikeHost(const std::string& host);
bool needCompatibleBucketAndEndpoint(const std::string& bucket, const std::string& endpoint);
std::string replaceEndpointByBucket(const std::string& bucket, const std::string& endpoint);

// Refuse (as client errors) an endpoint host other than a host name or address with an
// optional port, and a bucket that is no host label, before they go into a Host.
platform::Result<void> checkEndpointHost(const std::string& host);
platform::Result<void> checkBucketForHost(const std::string& bucket);

// Routes the request to `endpoint` for the context's bucket: protocol, host and path by the
// custom-domain, path-style and virtual-host rules. Refuses (as a client error) an endpoint
// host or a bucket that would put anything but a host name into the Host, so that a crafted
// name cannot send a signed request elsewhere.
platform::Result<void> setUriAndEndpoint(bool cnameEnabled, http::Request& request,
                                                       const YotContext& context,
                                                       const std::string& endpoint);

}  // namespace nuv::yot::api
