/*
 * Checks nuv-auth-v1 signatures. The authorization, taken from the header or from a presigned
 * query parameter, must split into six '/'-separated fields: version, access key, ISO date, expiry
 * seconds, signed header names and signature. Verify refuses in a fixed order: malformed string,
 * unknown key, expiry, required headers left unsigned, token mismatch, signed header missing,
 * signature mismatch. The first failure decides the answer. The signature is a hex HMAC-SHA256 of
 * a canonical request, keyed with a hex HMAC of the first four fields under the secret key.
 * Credentials sit in a map behind a mutex, so verification can run on many threads at once.
 */
#include "tests/fakes/yot/v1_verifier.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <set>

#include "utils/crypto_util/md5.h"

namespace fakes {
namespace {

constexpr std::string_view kAuthVersion = "nuv-auth-v1";

// Text that is all whitespace gives an empty string.
std::string Trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(first, last - first + 1));
}

// Keeps empty fields: "a//b" gives three parts, and an empty string gives one empty part.
std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const auto pos = s.find(sep, start);
    parts.emplace_back(s.substr(start, pos == std::string_view::npos ? pos : pos - start));
    if (pos == std::string_view::npos) return parts;
    start = pos + 1;
  }
}

std::string Hex(const unsigned char* data, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    // High nibble first, so byte 0x3c becomes "3c".
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0x0f]);
  }
  return out;
}

// YYYY-MM-DDThh:mm:ssZ to Unix seconds; false when the text has another shape.
bool ParseIsoDate(const std::string& text, int64_t& seconds) {
  std::tm tm{};
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
      text[13] != ':' || text[16] != ':' || text[19] != 'Z') {
    return false;
  }
  // Every position except the fixed separators must be a digit.
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  tm.tm_year = std::stoi(text.substr(0, 4)) - 1900;
  tm.tm_mon = std::stoi(text.substr(5, 2)) - 1;
  tm.tm_mday = std::stoi(text.substr(8, 2));
  tm.tm_hour = std::stoi(text.substr(11, 2));
  tm.tm_min = std::stoi(text.substr(14, 2));
  tm.tm_sec = std::stoi(text.substr(17, 2));
  // timegm reads the fields as UTC.
  seconds = static_cast<int64_t>(timegm(&tm));
  return true;
}

bool ConstantTimeEquals(const std::string& a, const std::string& b) {
  // A length mismatch returns at once; only the byte comparison runs in constant time.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

AuthVerdict Refuse(int status, std::string code, std::string message) {
  return AuthVerdict{status, std::move(code), std::move(message)};
}

// One leading slash is dropped and then added back, so "" and "/" both give "/" and "/a b/c" gives
// "/a%20b/c".
std::string CanonicalUri(const std::string& path) {
  std::string_view rest = path;
  if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  return "/" + SignatureUriEncode(rest, false);
}

std::string CanonicalQuery(const QueryParams& params) {
  std::vector<std::string> items;
  for (const auto& [name, value] : params) {
    // The presigned authorization parameter is itself left out of what was signed, whatever the
    // case of its name.
    if (AsciiLower(name) == "authorization") continue;
    items.push_back(SignatureUriEncode(name, true) + "=" + SignatureUriEncode(value, true));
  }
  // Whole "name=value" items are sorted, so b=2 and a=1 give "a=1&b=2".
  std::sort(items.begin(), items.end());
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += "&";
    out += item;
  }
  return out;
}

}  // namespace

// With `encode_slash`, "a/b c" gives "a%2Fb%20c"; without it, it gives "a/b%20c".
std::string SignatureUriEncode(std::string_view text, bool encode_slash) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' ||
        (c == '/' && !encode_slash)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kDigits[c >> 4]);
      out.push_back(kDigits[c & 0x0f]);
    }
  }
  return out;
}

std::string HmacSha256HexOf(std::string_view key, std::string_view data) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  size_t mac_len = 0;
  // The result is 32 bytes, which becomes 64 hex digits.
  EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), key.size(),
            reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, sizeof mac,
            &mac_len);
  return Hex(mac, mac_len);
}

// Throws when libcrypto cannot hash: a fake has no other answer, and a request being served
// gets a 500.
std::string Md5Base64Of(std::string_view data) { return crypto_util::Md5Base64(crypto_util::Md5Of(data).value()); }

std::string Md5HexOf(std::string_view data) { return crypto_util::Md5Hex(crypto_util::Md5Of(data).value()); }

// The clock is called once per Verify to judge expiry.
V1Verifier::V1Verifier(UnixClock clock) : clock_(std::move(clock)) {}

void V1Verifier::AddCredential(const std::string& access_key, const std::string& secret_key,
                               const std::string& session_token) {
  std::lock_guard lock(mu_);
  // Adding an access key again replaces its secret and token.
  credentials_[access_key] = Secret{secret_key, session_token};
}

AuthVerdict V1Verifier::Verify(const std::string& method, const std::string& path,
                               const QueryParams& params,
                               const httplib::Headers& headers) const {
  std::string auth = headers.count("Authorization") ? headers.find("Authorization")->second : "";
  const bool presigned = auth.empty();
  if (presigned) {
    for (const auto& [name, value] : params) {
      // With several such parameters, the last one counts.
      if (AsciiLower(name) == "authorization") auth = value;
    }
  }
  if (auth.empty()) return Refuse(403, "AccessDenied", "request carries no authorization");

  // version/ak/date/expire/signedHeaders/signature
  const std::vector<std::string> fields = Split(auth, '/');
  int64_t sign_date = 0;
  if (fields.size() != 6 || fields[0] != kAuthVersion || !ParseIsoDate(fields[2], sign_date) ||
      fields[3].empty() || !std::all_of(fields[3].begin(), fields[3].end(), [](unsigned char c) { return std::isdigit(c) != 0; }) ||
      fields[3].size() > 12) {
    return Refuse(400, "AuthorizationHeaderMalformed", "authorization string is malformed");
  }
  const std::string& access_key = fields[1];
  Secret secret;
  {
    std::lock_guard lock(mu_);
    const auto it = credentials_.find(access_key);
    if (it == credentials_.end()) {
      return Refuse(403, "InvalidAccessKeyId", "the access key id is not known");
    }
    // The secret is copied out so that the rest of the check runs without the lock.
    secret = it->second;
  }
  // A request is accepted up to and including sign_date plus the expiry.
  if (clock_() > sign_date + std::stoll(fields[3])) {
    return Refuse(403, "RequestExpired", "the signature has expired");
  }

  std::set<std::string> signed_names;
  if (!fields[4].empty()) {
    // The names are taken exactly as written. Required names are lower-cased, so a signed "Host"
    // does not satisfy "host", and an empty list always fails on "host".
    for (auto& name : Split(fields[4], ';')) signed_names.insert(name);
  }
  // What the service insists on seeing signed, so that an unsigned header cannot be
  // changed in transit.
  std::vector<std::string> must_sign = {"host"};
  for (const auto& [name, value] : headers) {
    const std::string lower = AsciiLower(name);
    const bool service_header = lower.starts_with("x-nuv-") && lower != "x-nuv-request-id";
    // Presigned URLs are exempt, since a browser may send its own Content-Type.
    const bool content_header = !presigned && (lower == "content-md5" || lower == "content-type");
    if (service_header || content_header) must_sign.push_back(lower);
  }
  for (const auto& name : must_sign) {
    if (!signed_names.count(name)) {
      return Refuse(403, "SignatureDoesNotMatch", "header " + name + " is not signed");
    }
  }

  std::string sent_token;
  if (const std::string* token = FindQueryParam(params, "x-nuv-security-token")) sent_token = *token;
  // The query parameter takes precedence, and the header is only a fallback. A credential without
  // a token accepts only requests that send none, because an empty token must equal an empty one.
  if (sent_token.empty() && headers.count("x-nuv-security-token")) {
    sent_token = headers.find("x-nuv-security-token")->second;
  }
  if (sent_token != secret.session_token) {
    return Refuse(403, "InvalidSecurityToken", "the security token does not match the key");
  }

  std::vector<std::string> header_lines;
  for (const auto& name : signed_names) {
    // httplib's header map compares names without regard to case, so a lower-case signed name
    // finds its header.
    const auto it = headers.find(name);
    if (it == headers.end()) {
      return Refuse(403, "SignatureDoesNotMatch", "signed header " + name + " was not sent");
    }
    header_lines.push_back(SignatureUriEncode(name, true) + ":" +
                           SignatureUriEncode(Trim(it->second), true));
  }
  // The lines are sorted after encoding and then joined by newlines, with no trailing newline.
  std::sort(header_lines.begin(), header_lines.end());
  std::string canonical_headers;
  for (const auto& line : header_lines) {
    if (!canonical_headers.empty()) canonical_headers += "\n";
    canonical_headers += line;
  }

  const std::string canonical_request = method + "\n" + CanonicalUri(path) + "\n" +
                                        CanonicalQuery(params) + "\n" + canonical_headers;
  const std::string key_info = fields[0] + "/" + fields[1] + "/" + fields[2] + "/" + fields[3];
  // The signing key is the hex text of the first HMAC, used as key bytes for the second.
  const std::string sign_key = HmacSha256HexOf(secret.secret_key, key_info);
  const std::string expected = HmacSha256HexOf(sign_key, canonical_request);
  if (!ConstantTimeEquals(expected, fields[5])) {
    return Refuse(403, "SignatureDoesNotMatch", "the request signature does not match");
  }
  return {};
}

}  // namespace fakes
