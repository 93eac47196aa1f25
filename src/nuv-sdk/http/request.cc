/*
 * Implements the request's lookups, endpoint parsing and URL building. A lookup of a missing
 * header or parameter gives an empty string. QueryString escapes every value for the wire; String
 * builds the diagnostic view, where Authorization and the credential headers are masked both among
 * the headers and among the query parameters.
 */
#include "nuv-sdk/http/request.h"

#include <algorithm>
#include <charconv>
#include <iterator>

#include "nuv-sdk/util/uri.h"
#include "platform/ascii.h"
#include "platform/http/headers.h"
#include "platform/sprintf.h"

namespace nuv::http {

namespace {

bool IsSecretName(const std::string& name) {
  return platform::EqualsIgnoreCase(name, "Authorization") ||
         std::any_of(std::begin(kCredentialHeaders), std::end(kCredentialHeaders),
                     [&](std::string_view credential) { return platform::EqualsIgnoreCase(name, credential); });
}

std::string Lookup(const std::map<std::string, std::string>& map, const std::string& name) {
  auto it = map.find(name);
  return it == map.end() ? "" : it->second;
}

std::string JoinQuery(const std::map<std::string, std::string>& params, bool mask) {
  std::string out;
  for (const auto& [name, value] : params) {
    if (!out.empty()) out += '&';
    out += util::UriEncode(name, true);
    if (value.empty()) continue;
    out += '=';
    // Masking applies only to String's text, never to the wire query.
    out += mask && IsSecretName(name) ? std::string(kMask) : util::UriEncode(value, true);
  }
  return out;
}

}  // namespace

std::string Request::Header(const std::string& name) const { return Lookup(headers_, name); }
std::string Request::Param(const std::string& name) const { return Lookup(params_, name); }

void Request::SetHost(std::string host) {
  host_ = std::move(host);
  // Only the text after the first ':' is tried as the port: "h:8443" gives 8443, while "h:x" or
  // "h:" sets no port.
  if (size_t colon = host_.find(':'); colon != std::string::npos) {
    const char* begin = host_.data() + colon + 1;
    const char* end = host_.data() + host_.size();
    int port = 0;
    auto [ptr, ec] = std::from_chars(begin, end, port);
    if (ec == std::errc() && ptr == end && begin != end) port_ = port;
  }
  // port_ is not reset here, so a port set earlier is kept when the new host names none.
  if (port_ == 0) {
    if (protocol_ == "http") port_ = 80;
    if (protocol_ == "https") port_ = 443;
  }
}

void Request::SetEndpoint(const std::string& endpoint) {
  if (size_t sep = endpoint.find("://"); sep != std::string::npos) {
    protocol_ = endpoint.substr(0, sep);
    SetHost(endpoint.substr(sep + 3));
  } else {
    protocol_ = "http";
    SetHost(endpoint);
  }
}

std::string Request::Endpoint() const { return host_.empty() ? "" : protocol_ + "://" + host_; }

std::string Request::QueryString() const { return JoinQuery(params_, false); }

std::string Request::GenerateUrl(bool addPort) const {
  // The query part is always appended, so a request without parameters ends in '?'.
  if (addPort) return platform::Sprintf("%s://%s:%d%s?%s", protocol_, host_, port_, uri_, QueryString());
  return platform::Sprintf("%s://%s%s?%s", protocol_, host_, uri_, QueryString());
}

std::string Request::String() const {
  std::string headers;
  for (const auto& [name, value] : headers_) {
    if (!headers.empty()) headers += '\n';
    headers += "\t" + name + "=" + (IsSecretName(name) ? std::string(kMask) : value);
  }
  const std::string url = platform::Sprintf("%s://%s%s?%s", protocol_, host_, uri_, JoinQuery(params_, true));
  return platform::Sprintf("\t%s %s\n%v", method_, url, headers);
}

}  // namespace nuv::http
