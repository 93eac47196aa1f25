/*
 * Kodo helpers. They build download URLs from a domain and a key, optionally signed with a
 * deadline. A BucketManager asks the management host for a file's stat by sending a QBox-signed
 * GET and reading its JSON answer.
 */
#include "sourcesdk/kodo_client.h"

#include <nlohmann/json.hpp>

#include "sourcesdk/crypto.h"
#include "sourcesdk/encoding.h"

namespace sourcesdk::kodo {

std::string MakePublicUrl(std::string_view domain, std::string_view key) {
  while (!domain.empty() && domain.back() == '/') domain.remove_suffix(1);
  std::string url(domain);
  // Any text that contains "://" keeps its own scheme, so an https domain stays https.
  if (url.find("://") == std::string::npos) url = "http://" + url;
  return url + "/" + UriEncode(key, true);
}

std::string MakePrivateUrl(const Mac& mac, std::string_view domain, std::string_view key,
                           int64_t deadline) {
  return SignPrivateUrl(mac, MakePublicUrl(domain, key), deadline);
}

platform::Result<BucketManager> BucketManager::New(
    Mac mac, std::shared_ptr<platform::http::Transport> transport, std::string_view rs_host) {
  // Empty keys are refused before any request is built.
  if (mac.access_key.empty() || mac.secret_key.empty()) {
    return platform::Fail("kodo client: access key and secret key must not be empty");
  }
  // A bare host with no scheme defaults to https.
  auto rs = ParseEndpoint(rs_host, "https");
  if (!rs) return platform::Fail("kodo client: " + rs.error().Message());
  ServiceCaller caller(std::move(transport), "kodo", "X-Reqid", {mac.access_key, mac.secret_key});
  return BucketManager(std::move(mac), std::move(*rs), std::move(caller));
}

platform::Result<FileInfo> BucketManager::Stat(std::string_view bucket,
                                               std::string_view key) const {
  Request request;
  request.method = "GET";
  request.endpoint = rs_;
  // The entry is "bucket:key" in URL-safe Base64, so slashes and colons in the key stay inside one
  // path segment. For example, bucket "b" and key "k" give the path "/stat/Yjpr".
  request.path = "/stat/" + Base64UrlEncode(std::string(bucket) + ":" + std::string(key));
  request.SetHeader("Host", rs_.Authority());
  // The token signs the path, then "\n", then an empty form body, since this GET has no body.
  request.SetHeader("Authorization", QBoxAuthorization(mac_, request.path, ""));
  auto body = caller_.SendAndRead(request, "stat " + std::string(bucket) + ":" + std::string(key));
  if (!body) return platform::Fail(std::move(body.error()));
  try {
    // fsize is required, and a missing or non-integer value throws. The other fields fall back to
    // defaults when absent, but json.value also throws when a field is present with the wrong
    // type, and that lands in the same catch.
    const nlohmann::json json = nlohmann::json::parse(*body);
    FileInfo info;
    info.fsize = json.at("fsize").get<int64_t>();
    info.hash = json.value("hash", "");
    info.mime_type = json.value("mimeType", "");
    info.put_time = json.value("putTime", int64_t{0});
    info.type = json.value("type", 0);
    return info;
  } catch (const nlohmann::json::exception&) {
    return platform::Fail("kodo stat " + std::string(bucket) + ":" + std::string(key) +
                          ": malformed answer");
  }
}

}  // namespace sourcesdk::kodo
