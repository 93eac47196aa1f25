#pragma once

#include <string>

#include "platform/error.h"

namespace platform::http {

// The parts of an absolute URL that connections are chosen by.
struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // without the brackets of an IPv6 literal
  int port = 0;        // the scheme's default when the URL names none
};

// Parses an absolute http or https URL.
Result<UrlParts> ParseHttpUrl(const std::string& url);
// Parses a proxy URL (http, https, socks4, socks5, socks5h).
Result<UrlParts> ParseProxyUrl(const std::string& url);
// Resolves a Location value against the URL it was received for.
Result<std::string> ResolveReference(const std::string& base, const std::string& reference);
// scheme://host:port/path without user information, query or fragment: safe for error texts.
std::string RedactUrl(const std::string& url);
// `PUT "http://host/path"`: how error texts name a request.
std::string DescribeRequest(const std::string& method, const std::string& url);

}  // namespace platform::http
