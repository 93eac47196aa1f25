/*
 * Decides where an object request goes. It strips the scheme from the endpoint, checks that the
 * host and the bucket are plain host names, then picks one of three forms. For a custom-domain or
 * CNAME-like host, the bucket label may be swapped and the bucket segment leaves the path. For a
 * regional service host with a bucket and path style off, the bucket is put in front of the host
 * and leaves the path. Otherwise the host is kept and the path stays "/bucket/object".
 */
#include "nuv-sdk/services/yot/api/routing.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "nuv-sdk/services/yot/api/tables.h"
#include "platform/ascii.h"
#include "platform/net/ip_address.h"

namespace nuv::yot::api {
namespace {

// Splits the host, with its port removed, at every dot and keeps empty labels, so "b.r.x.y:80"
// gives four labels.
std::vector<std::string> labelsOf(const std::string& host) {
  std::vector<std::string> labels;
  const std::string domain = getDomainWithoutPort(host);
  size_t start = 0;
  while (true) {
    const auto dot = domain.find('.', start);
    labels.push_back(domain.substr(start, dot == std::string::npos ? dot : dot - start));
    if (dot == std::string::npos) return labels;
    start = dot + 1;
  }
}

// Compares the host's last two labels, case-sensitively, with the first two labels of
// YOT_SERVICE_DOMAIN; the service labels are computed once.
bool endsWithServiceDomain(const std::vector<std::string>& labels) {
  static const std::vector<std::string> service = labelsOf(YOT_SERVICE_DOMAIN);
  return labels.size() >= 2 && labels[labels.size() - 2] == service[0] &&
         labels[labels.size() - 1] == service[1];
}

bool isNameByte(unsigned char c) { return platform::IsAsciiAlnum(c) || c == '-' || c == '.' || c == '_'; }

bool isHostName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), isNameByte);
}

// A host name or address, optionally with ":" and a decimal port.
bool isHostWithPort(const std::string& host) {
  // Only the first colon separates host from port, so a text with a second colon fails, and the
  // port must be one to five digits.
  const auto colon = host.find(':');
  if (!isHostName(std::string_view(host).substr(0, colon))) return false;
  if (colon == std::string::npos) return true;
  const std::string_view port = std::string_view(host).substr(colon + 1);
  return !port.empty() && port.size() <= 5 &&
         std::all_of(port.begin(), port.end(), platform::IsAsciiDigit);
}

}  // namespace

platform::Result<void> checkBucketForHost(const std::string& bucket) {
  if (isHostName(bucket)) return {};
  return platform::Fail(platform::Error::Client("invalid bucket name for a host: " + bucket));
}

platform::Result<void> checkEndpointHost(const std::string& host) {
  if (isHostWithPort(host)) return {};
  return platform::Fail(platform::Error::Client("invalid endpoint host: " + host));
}

std::string getObjectUri(const std::string& bucket, const std::string& object) {
  return "/" + bucket + "/" + object;
}

std::string getBucketUri(const std::string& bucket) { return "/" + bucket; }

std::string getCnameUri(const std::string& path) {
  if (path.empty()) return path;
  // The search starts at the second byte so that the leading slash is not taken as the end of the
  // bucket segment.
  const auto second = path.find('/', 1);
  return second == std::string::npos ? "/" : path.substr(second);
}

std::string getDomainWithoutPort(const std::string& host) { return host.substr(0, host.find(':')); }

bool isVirtualHost(const std::string& host) {
  const auto labels = labelsOf(host);
  return labels.size() == 4 && !labels[0].empty() && labels[0].size() <= 64 &&
         endsWithServiceDomain(labels);
}

bool isYotHost(const std::string& host) {
  const auto labels = labelsOf(host);
  return labels.size() == 3 && endsWithServiceDomain(labels);
}

bool isIpHost(const std::string& host) {
  return platform::net::ParseIpAddress(getDomainWithoutPort(host)).has_value();
}

bool isCnameLikeHost(const std::string& host) {
  // Only the suffix test lowers the case; the virtual-host fallback compares the labels as given.
  const std::string domain = platform::AsciiLower(getDomainWithoutPort(host));
  for (const auto& suffix : DEFAULT_CNAME_LIKE_LIST) {
    if (domain.ends_with(suffix)) return true;
  }
  return isVirtualHost(host);
}

bool needCompatibleBucketAndEndpoint(const std::string& bucket, const std::string& endpoint) {
  return !bucket.empty() && isVirtualHost(endpoint) && labelsOf(endpoint)[0] != bucket;
}

// Swaps the first label: "old.r.x.y" with bucket "b" gives "b.r.x.y"; a host without dots becomes
// the bucket alone.
std::string replaceEndpointByBucket(const std::string& bucket, const std::string& endpoint) {
  const auto dot = endpoint.find('.');
  return dot == std::string::npos ? bucket : bucket + endpoint.substr(dot);
}

platform::Result<void> setUriAndEndpoint(bool cnameEnabled, http::Request& request,
                                         const YotContext& context, const std::string& endpoint) {
  std::string protocol = "http";
  std::string host = endpoint;
  // The scheme match is case-sensitive; an endpoint with no recognised scheme is used as given
  // over plain http.
  if (host.starts_with("https://")) {
    protocol = "https";
    host.erase(0, 8);
  } else if (host.starts_with("http://")) {
    host.erase(0, 7);
  }
  if (auto checked = checkEndpointHost(host); !checked) return checked;

  const std::string& bucket = context.Bucket;
  // In this branch the first path segment is always dropped, whether or not the bucket label was
  // swapped.
  if (cnameEnabled || isCnameLikeHost(host)) {
    if (needCompatibleBucketAndEndpoint(bucket, host)) {
      if (auto checked = checkBucketForHost(bucket); !checked) return checked;
      host = replaceEndpointByBucket(bucket, host);
    }
    request.SetUri(getCnameUri(request.Uri()));
  } else if (!(isIpHost(host) || !isYotHost(host) || bucket.empty() || context.PathStyleEnable)) {
    if (auto checked = checkBucketForHost(bucket); !checked) return checked;
    host = bucket + "." + host;
    request.SetUri(getCnameUri(request.Uri()));
  }
  request.SetProtocol(protocol);
  request.SetHost(host);
  return {};
}

}  // namespace nuv::yot::api
