#pragma once

// What the fakes recompute from each request as it arrived, following each service's
// documented layout; built from the digest primitives only, never from the signers.
#include <httplib.h>

#include <map>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/ascii.h"
#include "sourcesdk/crypto.h"
#include "sourcesdk/encoding.h"

namespace sourcesdk::testing {

inline std::string Lower(std::string_view s) { return platform::AsciiLower(s); }

// "<label> <ak>:<Base64 HMAC-SHA1(sk, VERB\nMD5\nType\nDate\n<prefixed headers><resource>)>".
inline std::string ExpectedV2Authorization(const httplib::Request& r, std::string_view label,
                                           std::string_view prefix, std::string_view ak,
                                           std::string_view sk, std::string_view resource) {
  std::map<std::string, std::string> prefixed;
  for (const auto& [name, value] : r.headers) {
    if (Lower(name).starts_with(prefix)) prefixed[Lower(name)] = value;
  }
  std::string sts = r.method + "\n" + r.get_header_value("Content-MD5") + "\n" +
                    r.get_header_value("Content-Type") + "\n" + r.get_header_value("Date") + "\n";
  for (const auto& [name, value] : prefixed) sts += name + ":" + value + "\n";
  sts += resource;
  return std::string(label) + " " + std::string(ak) + ":" + Base64Encode(HmacSha1(sk, sts));
}

// Splits "a=b, c=d" style or "a=b&c=d" style parameter lists.
inline std::map<std::string, std::string> Params(std::string_view text, char separator) {
  std::map<std::string, std::string> out;
  std::string item;
  std::stringstream in{std::string(text)};
  while (std::getline(in, item, separator)) {
    const auto first = item.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    item = item.substr(first);
    const auto eq = item.find('=');
    out[item.substr(0, eq)] = eq == std::string::npos ? "" : item.substr(eq + 1);
  }
  return out;
}

// Recomputes a V4-shaped signature (S3 or TOS names) from the request as received: the raw
// path and query of the request line, the headers that Authorization lists as signed.
struct V4Names {
  std::string algorithm, prefix, key_prefix, service, terminator;
};

inline std::string ExpectedV4Authorization(const httplib::Request& r, const V4Names& n,
                                           std::string_view ak, std::string_view sk,
                                           std::string_view region) {
  const std::string auth = r.get_header_value("Authorization");
  const auto params = Params(auth.substr(auth.find(' ') + 1), ',');
  const std::string signed_headers = params.at("SignedHeaders");
  const std::string timestamp = r.get_header_value(n.prefix + "date");
  const std::string date = timestamp.substr(0, 8);

  const std::string target = r.target;
  const auto q = target.find('?');
  const std::string path = target.substr(0, q);
  std::map<std::string, std::string> query;
  if (q != std::string::npos) {
    for (auto [name, value] : Params(target.substr(q + 1), '&')) query[name] = value;
  }
  std::string canonical_query;
  for (const auto& [name, value] : query) {
    canonical_query += (canonical_query.empty() ? "" : "&") + name + "=" + value;
  }
  std::string canonical_headers;
  std::stringstream names(signed_headers);
  for (std::string name; std::getline(names, name, ';');) {
    canonical_headers += name + ":" + r.get_header_value(name.c_str()) + "\n";
  }
  const std::string canonical = r.method + "\n" + path + "\n" + canonical_query + "\n" +
                                canonical_headers + "\n" + signed_headers + "\n" +
                                r.get_header_value(n.prefix + "content-sha256");
  const std::string scope = date + "/" + std::string(region) + "/" + n.service + "/" + n.terminator;
  const std::string sts =
      n.algorithm + "\n" + timestamp + "\n" + scope + "\n" + HexEncode(Sha256(canonical));
  std::string key = HmacSha256(n.key_prefix + std::string(sk), date);
  for (std::string_view part : {std::string_view(region), std::string_view(n.service),
                                std::string_view(n.terminator)}) {
    key = HmacSha256(key, part);
  }
  return n.algorithm + " Credential=" + std::string(ak) + "/" + scope +
         ", SignedHeaders=" + signed_headers + ", Signature=" + HexEncode(HmacSha256(key, sts));
}

}  // namespace sourcesdk::testing
