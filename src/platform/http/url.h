#pragma once

#include <string>
#include <string_view>
#include <utility>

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
// The host a request to an absolute URL of any scheme connects to, read as ParseHttpUrl reads
// it (without the brackets of an IPv6 literal). Fails as ParseHttpUrl does on text it cannot
// read, and with "invalid URL: no host".
Result<std::string> UrlHost(const std::string& url);
// Parses a proxy URL (http, https, socks4, socks5, socks5h).
Result<UrlParts> ParseProxyUrl(const std::string& url);
// URL text as written, for the checks that refuse a malformed URL before any request with
// texts of their own (never repeating the URL, whose query may carry credentials).
//
// Whether the text holds a control byte (below 0x20, or 0x7f).
bool HasControlByte(std::string_view text);
// The scheme and what follows its ":"; no scheme where the text does not begin with one (a
// letter, then letters, digits, "+", "-" or "."). Fails with "missing protocol scheme" on a
// text that begins with ":".
Result<std::pair<std::string_view, std::string_view>> SplitScheme(std::string_view url);
// An authority ("user:password@host:port") split after its last "@".
struct UrlAuthority {
  std::string_view host_and_port;  // all that follows the user information
  std::string_view host;           // without the brackets of an IPv6 literal
  std::string_view port;           // what follows the host: empty, or ":" and (when valid) digits
  bool bracketed = false;          // the host is an IPv6 literal in brackets
  bool unclosed_bracket = false;   // its "]" is missing
  bool PortValid() const;
};
UrlAuthority SplitAuthority(std::string_view authority);

// Resolves a Location value against the URL it was received for.
Result<std::string> ResolveReference(const std::string& base, const std::string& reference);
// scheme://host:port/path without user information, query or fragment: safe for error texts.
std::string RedactUrl(const std::string& url);
// `PUT "http://host/path"`: how error texts name a request.
std::string DescribeRequest(const std::string& method, const std::string& url);

}  // namespace platform::http
