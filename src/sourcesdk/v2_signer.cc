/*
 * Computes the HMAC-SHA1 V2 signature shared by OBS, KS3, OSS and FDS. SignV2 first sets the Date
 * header. It then builds the canonical resource from the path and the scheme's listed
 * sub-resources, and the string to sign from method, Content-MD5, Content-Type, date and prefixed
 * headers. Finally it sets Authorization from the Base64 HMAC-SHA1.
 */
#include "sourcesdk/v2_signer.h"

#include <algorithm>
#include <map>

#include "platform/ascii.h"
#include "sourcesdk/crypto.h"
#include "sourcesdk/encoding.h"

namespace sourcesdk {

V2Scheme V2Scheme::Obs() {
  return {"OBS", "x-obs-", {"acl", "metadata", "partNumber", "restore", "uploadId", "uploads",
                            "versionId"}};
}
V2Scheme V2Scheme::Ks3() {
  return {"KSS", "x-kss-", {"acl", "partNumber", "uploadId", "uploads", "versionId"}};
}
V2Scheme V2Scheme::Oss() {
  return {"OSS", "x-oss-", {"acl", "partNumber", "restore", "uploadId", "uploads", "versionId"}};
}
V2Scheme V2Scheme::Fds() {
  return {"Galaxy-V2", "x-xiaomi-", {"acl", "metadata", "partNumber", "uploadId", "uploads"}};
}

std::string V2CanonicalResource(const V2Scheme& scheme, std::string_view resource_path,
                                const Request& request) {
  std::vector<std::pair<std::string, std::string>> subs;
  for (const auto& entry : request.query) {
    // Only query names the scheme lists enter the resource; for OSS, for example, "restore" does
    // and "metadata" does not.
    if (std::ranges::find(scheme.sub_resources, entry.first) != scheme.sub_resources.end()) {
      subs.push_back(entry);
    }
  }
  // Pairs sort by name, then by value, so ?uploadId=7&partNumber=2 signs as
  // "?partNumber=2&uploadId=7". Values stay unencoded.
  std::ranges::sort(subs);
  std::string out(resource_path);
  for (size_t i = 0; i < subs.size(); ++i) {
    out += (i == 0 ? "?" : "&") + subs[i].first;
    // An empty value gives the bare name, e.g. "?acl".
    if (!subs[i].second.empty()) out += "=" + subs[i].second;
  }
  return out;
}

std::string V2StringToSign(const V2Scheme& scheme, const Request& request,
                           std::string_view date_or_expires, std::string_view canonical_resource) {
  std::map<std::string, std::string> prefixed;
  for (const auto& [name, value] : request.headers) {
    std::string lower = platform::AsciiLower(name);
    if (lower.starts_with(scheme.header_prefix)) {
      // Repeated prefixed headers merge into one line with their values joined by commas in
      // request order, and the map keeps the names sorted.
      auto [it, inserted] = prefixed.try_emplace(std::move(lower), value);
      if (!inserted) it->second += "," + value;
    }
  }
  // An absent Content-MD5 or Content-Type leaves an empty line, since FindHeader yields empty for
  // a missing header.
  std::string out = request.method + "\n" + std::string(FindHeader(request.headers, "Content-MD5")) +
                    "\n" + std::string(FindHeader(request.headers, "Content-Type")) + "\n" +
                    std::string(date_or_expires) + "\n";
  for (const auto& [name, value] : prefixed) out += name + ":" + value + "\n";
  return out + std::string(canonical_resource);
}

std::string V2Signature(std::string_view secret_key, std::string_view string_to_sign) {
  return Base64Encode(HmacSha1(secret_key, string_to_sign));
}

void SignV2(const V2Scheme& scheme, std::string_view access_key, std::string_view secret_key,
            std::time_t now, std::string_view resource_path, Request& request) {
  const std::string date = FormatHttpDate(now);
  // Date is set before the string to sign is built, so the signed date and the sent header agree.
  request.SetHeader("Date", date);
  const std::string string_to_sign = V2StringToSign(
      scheme, request, date, V2CanonicalResource(scheme, resource_path, request));
  request.SetHeader("Authorization", scheme.label + " " + std::string(access_key) + ":" +
                                         V2Signature(secret_key, string_to_sign));
}

}  // namespace sourcesdk
