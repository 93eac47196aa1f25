/*
 * Builds the COS q-sign Authorization header. The query and every header except Authorization are
 * lower-cased, percent-encoded and sorted, then joined with the method and decoded path into the
 * http string. That string is hashed into the string to sign, which is signed with a key derived
 * from the secret and the key time. Sign must run after the query and headers are final, because
 * anything added later is left out of the signature.
 */
#include "sourcesdk/cos_signer.h"

#include <algorithm>
#include <vector>

#include "platform/ascii.h"
#include "sourcesdk/crypto.h"
#include "sourcesdk/encoding.h"

namespace sourcesdk::cos {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Lower-cased, percent-encoded names with percent-encoded values, sorted by name.
Pairs Canonical(const std::vector<std::pair<std::string, std::string>>& in) {
  Pairs out;
  for (const auto& [name, value] : in) {
    out.emplace_back(UriEncode(platform::AsciiLower(name), false), UriEncode(value, false));
  }
  // Pairs sort by name, then by value, so duplicate names get a fixed order. Sorting happens after
  // encoding, so the order follows the encoded bytes.
  std::ranges::sort(out);
  return out;
}

std::string JoinPairs(const Pairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // An empty list gives an empty string, which still fills its own line in HttpString.
    if (!out.empty()) out += '&';
    out += name + "=" + value;
  }
  return out;
}

std::string JoinNames(const Pairs& pairs) {
  std::string out;
  for (const auto& entry : pairs) {
    if (!out.empty()) out += ';';
    out += entry.first;
  }
  return out;
}

Pairs SignedHeaders(const Request& request) {
  Pairs headers;
  for (const auto& entry : request.headers) {
    // Authorization is left out, so signing a request that already carries one gives the same
    // result; every other header is signed.
    if (!platform::EqualsIgnoreCase(entry.first, "authorization")) headers.push_back(entry);
  }
  return Canonical(headers);
}

}  // namespace

std::string SignKey(std::string_view secret_key, std::string_view key_time) {
  return HexEncode(HmacSha1(secret_key, key_time));
}

std::string HttpString(const Request& request, std::string_view decoded_path) {
  return platform::AsciiLower(request.method) + "\n" + std::string(decoded_path) + "\n" +
         JoinPairs(Canonical(request.query)) + "\n" + JoinPairs(SignedHeaders(request)) + "\n";
}

std::string StringToSign(std::string_view key_time, std::string_view http_string) {
  return "sha1\n" + std::string(key_time) + "\n" + HexEncode(Sha1(http_string)) + "\n";
}

void Sign(std::string_view access_key, std::string_view secret_key, std::time_t now,
          long valid_seconds, std::string_view decoded_path, Request& request) {
  // For example, now 1000 and valid_seconds 3600 give key_time "1000;4600". The same string is
  // sent as both q-sign-time and q-key-time.
  const std::string key_time = std::to_string(now) + ";" + std::to_string(now + valid_seconds);
  const std::string signature =
      HexEncode(HmacSha1(SignKey(secret_key, key_time),
                         StringToSign(key_time, HttpString(request, decoded_path))));
  // SignedHeaders is computed again here and matches the list that was signed, because SetHeader
  // only changes Authorization, which that list leaves out.
  request.SetHeader("Authorization",
                    "q-sign-algorithm=sha1&q-ak=" + std::string(access_key) +
                        "&q-sign-time=" + key_time + "&q-key-time=" + key_time +
                        "&q-header-list=" + JoinNames(SignedHeaders(request)) +
                        "&q-url-param-list=" + JoinNames(Canonical(request.query)) +
                        "&q-signature=" + signature);
}

}  // namespace sourcesdk::cos
