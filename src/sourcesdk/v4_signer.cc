/*
 * Computes the HMAC-SHA256 V4 signature for AWS and TOS from one parameterised scheme. SignV4
 * first sets the date and content-sha256 headers so that they are signed too. It then builds the
 * scope, canonical request and string to sign, and derives the key by chained HMACs over date,
 * region, service and terminator. Last, it sets Authorization. Every request header except
 * Authorization is canonicalised and signed.
 */
#include "sourcesdk/v4_signer.h"

#include <algorithm>
#include <map>

#include "platform/ascii.h"
#include "sourcesdk/crypto.h"
#include "sourcesdk/encoding.h"

namespace sourcesdk {
namespace {

// Lower-cased names to trimmed values, sorted; repeated headers joined by commas.
std::map<std::string, std::string> CanonicalHeaders(const Request& request) {
  std::map<std::string, std::string> out;
  for (const auto& [name, value] : request.headers) {
    // Authorization is left out, so a request that already carries one still yields the same
    // canonical and signed headers.
    if (platform::EqualsIgnoreCase(name, "authorization")) continue;
    // Only leading and trailing spaces and tabs go; inner whitespace is kept as sent.
    const std::string_view trimmed = platform::TrimAscii(value, " \t");
    auto [it, inserted] = out.try_emplace(platform::AsciiLower(name), trimmed);
    if (!inserted) it->second.append(",").append(trimmed);
  }
  return out;
}

}  // namespace

V4Scheme V4Scheme::Aws(std::string service) {
  return {"AWS4-HMAC-SHA256", "x-amz-", "AWS4", "aws4_request", std::move(service)};
}

// TOS has no key prefix, so the first HMAC key is the bare secret, and its terminator is
// "request".
V4Scheme V4Scheme::Tos() { return {"TOS4-HMAC-SHA256", "x-tos-", "", "request", "tos"}; }

std::string V4SignedHeaders(const Request& request) {
  std::string out;
  for (const auto& [name, value] : CanonicalHeaders(request)) {
    if (!out.empty()) out += ';';
    out += name;
  }
  return out;
}

std::string V4CanonicalRequest(const Request& request, std::string_view payload_sha256) {
  std::vector<std::pair<std::string, std::string>> query;
  for (const auto& [name, value] : request.query) {
    // Names and values are encoded before sorting, so the order follows the encoded text. A
    // sub-resource such as "acl" with no value becomes "acl=".
    query.emplace_back(UriEncode(name, false), UriEncode(value, false));
  }
  std::ranges::sort(query);
  std::string canonical_query;
  for (const auto& [name, value] : query) {
    if (!canonical_query.empty()) canonical_query += '&';
    canonical_query += name + "=" + value;
  }
  std::string headers;
  for (const auto& [name, value] : CanonicalHeaders(request)) headers += name + ":" + value + "\n";
  // The path is used as stored, already percent-encoded. The extra newline after the header lines
  // closes the header block.
  return request.method + "\n" + request.path + "\n" + canonical_query + "\n" + headers + "\n" +
         V4SignedHeaders(request) + "\n" + std::string(payload_sha256);
}

std::string V4Scope(const V4Scheme& scheme, std::string_view date, std::string_view region) {
  return std::string(date) + "/" + std::string(region) + "/" + scheme.service + "/" +
         scheme.terminator;
}

std::string V4StringToSign(const V4Scheme& scheme, std::string_view timestamp,
                           std::string_view scope, std::string_view canonical_request) {
  return scheme.algorithm + "\n" + std::string(timestamp) + "\n" + std::string(scope) + "\n" +
         HexEncode(Sha256(canonical_request));
}

std::string V4Signature(const V4Scheme& scheme, const V4Credentials& credentials,
                        std::string_view date, std::string_view string_to_sign) {
  // For AWS the first key is "AWS4" followed by the secret, keyed over the eight-digit date. Each
  // later step keys on the previous result.
  std::string key = HmacSha256(scheme.key_prefix + credentials.secret_key, date);
  key = HmacSha256(key, credentials.region);
  key = HmacSha256(key, scheme.service);
  key = HmacSha256(key, scheme.terminator);
  return HexEncode(HmacSha256(key, string_to_sign));
}

void SignV4(const V4Scheme& scheme, const V4Credentials& credentials, std::time_t now,
            std::string_view payload_sha256, Request& request) {
  const std::string timestamp = FormatIso8601Basic(now);
  // The date is the first eight characters of the basic ISO-8601 timestamp, i.e. YYYYMMDD, and it
  // must match the scope.
  const std::string date = timestamp.substr(0, 8);
  // These headers are set before the canonical request is built, so both are covered by the
  // signature.
  request.SetHeader(scheme.header_prefix + "date", timestamp);
  request.SetHeader(scheme.header_prefix + "content-sha256", std::string(payload_sha256));
  const std::string scope = V4Scope(scheme, date, credentials.region);
  const std::string string_to_sign =
      V4StringToSign(scheme, timestamp, scope, V4CanonicalRequest(request, payload_sha256));
  // This is computed after the scheme headers are set, so it lists them along with Host and the
  // caller's headers, and it matches the canonical request.
  const std::string signed_headers = V4SignedHeaders(request);
  request.SetHeader("Authorization", scheme.algorithm + " Credential=" + credentials.access_key +
                                         "/" + scope + ", SignedHeaders=" + signed_headers +
                                         ", Signature=" +
                                         V4Signature(scheme, credentials, date, string_to_sign));
}

}  // namespace sourcesdk
