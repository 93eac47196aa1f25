/*
 * Request holds a request under construction: its endpoint, path, ordered query pairs and headers.
 * This code looks up headers ignoring case, parses endpoint text and renders the final URL. Query
 * parameters keep their insertion order here, while signers sort their own copies.
 */
#include "sourcesdk/request.h"

#include <algorithm>

#include "platform/ascii.h"
#include "platform/net/ip_address.h"
#include "sourcesdk/encoding.h"

namespace sourcesdk {

std::string_view FindHeader(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (platform::EqualsIgnoreCase(key, name)) return value;
  }
  // A missing header and a header with an empty value both give an empty view; HasHeader tells
  // them apart.
  return {};
}

bool HasHeader(const HeaderList& headers, std::string_view name) {
  return std::ranges::any_of(headers, [&](const auto& h) { return platform::EqualsIgnoreCase(h.first, name); });
}

std::string Endpoint::Authority() const {
  // Once ParseEndpoint has split off the port, a colon can only appear in an IPv6 host, so the
  // host is bracketed. For example, host "::1" and port "9000" give "[::1]:9000".
  std::string host_part = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return port.empty() ? host_part : host_part + ":" + port;
}

bool Endpoint::HostIsAddress() const {
  return host == "localhost" || platform::net::ParseIpAddress(host).has_value();
}

platform::Result<Endpoint> ParseEndpoint(std::string_view text, std::string_view default_scheme) {
  Endpoint ep;
  std::string_view rest = text;
  if (const auto pos = rest.find("://"); pos != std::string_view::npos) {
    ep.scheme = platform::AsciiLower(rest.substr(0, pos));
    rest.remove_prefix(pos + 3);
  } else {
    ep.scheme = std::string(default_scheme);
  }
  if (ep.scheme != "http" && ep.scheme != "https") {
    return platform::Fail("unsupported endpoint scheme \"" + ep.scheme + "\"");
  }
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return platform::Fail("malformed endpoint host");
    ep.host = std::string(rest.substr(1, close - 1));
    rest.remove_prefix(close + 1);
    // Text after "]" that does not start with ":" is ignored.
    if (!rest.empty() && rest.front() == ':') ep.port = std::string(rest.substr(1));
  } else if (const auto colon = rest.find(':'); colon != std::string_view::npos) {
    ep.host = std::string(rest.substr(0, colon));
    ep.port = std::string(rest.substr(colon + 1));
  } else {
    ep.host = std::string(rest);
  }
  if (ep.host.empty()) return platform::Fail("endpoint has no host");
  // An empty port passes and leaves the scheme's default. The digits are not checked against any
  // range.
  if (!std::ranges::all_of(ep.port, [](unsigned char c) { return c >= '0' && c <= '9'; })) {
    return platform::Fail("endpoint port is not a number");
  }
  return ep;
}

void Request::SetHeader(std::string name, std::string value) {
  for (auto& [key, v] : headers) {
    // The first name that matches, ignoring case, gets the new value in place, so header order and
    // the name's original spelling are kept. Otherwise the header is appended.
    if (platform::EqualsIgnoreCase(key, name)) {
      v = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
}

std::string Request::EncodedQuery() const {
  std::string out;
  for (const auto& [name, value] : query) {
    if (!out.empty()) out += '&';
    out += UriEncode(name, false);
    // A parameter with an empty value is written as a bare name, as in "?acl".
    if (!value.empty()) out += "=" + UriEncode(value, false);
  }
  return out;
}

std::string Request::Url() const {
  std::string url = endpoint.scheme + "://" + endpoint.Authority() + path;
  if (!query.empty()) url += "?" + EncodedQuery();
  return url;
}

}  // namespace sourcesdk
