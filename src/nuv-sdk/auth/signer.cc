/*
 * Computes the version-1 request signature and writes it into the Authorization header. Sign adds
 * the session token as a header unless the query already carries it, and derives a signing key
 * from the secret and a key-info string of version, access key, date and expiry. It then builds a
 * canonical request of method, path, query and chosen headers and signs it with HMAC-SHA256. The
 * key-info, the signed header names and the signature, joined by '/', form the header value. The
 * canonical text is logged only at debug level, with the token masked.
 */
#include "nuv-sdk/auth/signer.h"

#include <algorithm>

#include "nuv-sdk/util/crypto.h"
#include "nuv-sdk/util/log/log.h"
#include "nuv-sdk/util/time.h"
#include "nuv-sdk/util/uri.h"
#include "platform/ascii.h"

namespace nuv::auth {

namespace {

// The canonical request as a diagnostic shows it: the session token masked wherever it was
// signed (a header line or a query item).
std::string MaskedCanonicalRequest(std::string text, const std::string& token) {
  if (token.empty()) return text;
  // The token is searched for in its encoded form, since the canonical text holds header values
  // and query items URI-encoded.
  const std::string encoded = util::UriEncode(token, true);
  const std::string mask = http::kMask;
  for (size_t at = text.find(encoded); at != std::string::npos; at = text.find(encoded, at + mask.size())) {
    text.replace(at, encoded.size(), mask);
  }
  return text;
}

std::string Join(const std::vector<std::string>& items, const char* joiner) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += joiner;
    out += items[i];
  }
  return out;
}

// The signing key changes only with the second, the key pair and the expiry, so a thread
// keeps the last one it derived: most requests then cost one HMAC instead of two.
const std::string& SigningKey(const std::string& secret, const std::string& keyInfo) {
  struct Derived {
    std::string secret, keyInfo, key;
  };
  thread_local Derived last;
  // An empty key marks a thread that has derived nothing yet; comparing both inputs keeps a
  // changed secret or key-info from reusing an old key.
  if (last.key.empty() || last.keyInfo != keyInfo || last.secret != secret) {
    last.key = util::HmacSha256Hex(secret, keyInfo);
    last.secret = secret;
    last.keyInfo = keyInfo;
  }
  return last.key;
}

}  // namespace

std::string getCanonicalURIPath(const std::string& path) {
  if (path.empty()) return "/";
  std::string out = "/";
  // A leading slash is dropped before encoding and one is put back, so "a/b" and "/a/b" give the
  // same canonical path.
  out += util::UriEncode(std::string_view(path).substr(path.front() == '/' ? 1 : 0), false);
  return out;
}

std::string getCanonicalQueryString(const std::map<std::string, std::string>& params) {
  std::vector<std::string> items;
  for (const auto& [name, value] : params) {
    // An Authorization parameter, in any case, is left out; the items are sorted after encoding,
    // so their order follows the encoded text.
    if (platform::AsciiLower(name) == "authorization") continue;
    items.push_back(util::UriEncode(name, true) + "=" + util::UriEncode(value, true));
  }
  std::sort(items.begin(), items.end());
  return Join(items, "&");
}

std::pair<std::string, std::vector<std::string>> getCanonicalHeaders(const std::map<std::string, std::string>& headers,
                                                                     const std::set<std::string>& headersToSign) {
  std::vector<std::string> lines;
  std::vector<std::string> names;
  lines.reserve(headers.size());
  names.reserve(headers.size());
  for (const auto& [name, value] : headers) {
    std::string lower = platform::AsciiLower(name);
    if (lower == "authorization") continue;
    // Every x-nuv- header is signed except the request id; other headers only when their
    // lower-cased name is in headersToSign.
    const bool nuv_header = lower.starts_with("x-nuv-") && lower != "x-nuv-request-id";
    if (!nuv_header && !headersToSign.contains(lower)) continue;
    std::string line = util::UriEncode(lower, true);
    line += ':';
    line += util::UriEncode(platform::TrimAscii(value), true);
    lines.push_back(std::move(line));
    names.push_back(std::move(lower));
  }
  // Lines and names are each sorted, so the signature does not depend on the case of the caller's
  // header names.
  std::sort(lines.begin(), lines.end());
  std::sort(names.begin(), names.end());
  return {Join(lines, SIGN_JOINER), std::move(names)};
}

void NuvV1Signer::Sign(http::Request& request, const NuvCredentials* credentials, const SignOptions& options) const {
  if (credentials == nullptr) {
    log::Fatal("credentials should not be null for sign");
    return;
  }
  const std::string signDate =
      util::FormatISO8601Date(options.Timestamp != 0 ? options.Timestamp : util::NowUTCSeconds());
  // A token already in the query is not repeated as a header.
  if (!credentials->SessionToken.empty() && request.Param("x-nuv-security-token").empty()) {
    request.SetHeader("x-nuv-security-token", credentials->SessionToken);
  }
  const std::string signKeyInfo = std::string(NUV_AUTH_VERSION) + "/" + credentials->AccessKeyId + "/" + signDate +
                                  "/" + std::to_string(options.ExpireSeconds);
  const std::string& signKey = SigningKey(credentials->SecretAccessKey, signKeyInfo);
  auto [canonicalHeaders, signedNames] = getCanonicalHeaders(request.Headers(), options.HeadersToSign);
  const std::string signedHeaders = Join(signedNames, SIGN_HEADER_JOINER);
  std::string canonicalReq = request.Method();
  canonicalReq.append(SIGN_JOINER).append(getCanonicalURIPath(request.Uri())).append(SIGN_JOINER);
  canonicalReq.append(getCanonicalQueryString(request.Params())).append(SIGN_JOINER).append(canonicalHeaders);
  const std::string signature = util::HmacSha256Hex(signKey, canonicalReq);
  // The masked text is built only when debug logging is on.
  if (log::DefaultLogger().Enabled(log::DEBUG)) {
    log::Debug("CanonicalRequest data:\n" + MaskedCanonicalRequest(canonicalReq, credentials->SessionToken));
  }
  log::Infof("Authorization=%s", http::kMask);
  request.SetHeader("Authorization", signKeyInfo + "/" + signedHeaders + "/" + signature);
}

}  // namespace nuv::auth
