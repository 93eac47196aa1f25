/*
 * Reads URLs with libcurl's URL API for routing, redirects and error texts, and splits raw text by
 * hand for the early checks. ParseHttpUrl and ParseProxyUrl share Parse, which takes ReadUrl's
 * scheme, host and port, checks the scheme and fills in the default port; ParseHttpUrl also keeps
 * each thread's last four successful parses keyed by origin. RedactUrl and DescribeRequest name a
 * request without its user information or query.
 */
#include "platform/http/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>

#include "platform/ascii.h"

namespace platform::http {

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// A part curl cannot give, such as a port the URL never names, reads as an empty string; curl's
// own copy is freed after copying.
std::string GetPart(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(u, part, &value, flags) != CURLUE_OK || value == nullptr) return {};
  std::string out(value);
  curl_free(value);
  return out;
}

// libcurl's reading of an absolute URL of any scheme: the scheme in lower case, the host
// without the brackets of an IPv6 literal and the port as written (empty when none).
struct Reading {
  std::string scheme;
  std::string host;
  std::string port;
};

Result<Reading> ReadUrl(const std::string& url, std::string_view invalid) {
  UrlHandle u(curl_url());
  if (!u) return Fail("out of memory");
  // Lets curl accept schemes it does not handle itself, such as socks5h, so Parse and UrlHost
  // judge the scheme themselves.
  const unsigned flags = CURLU_NON_SUPPORT_SCHEME;
  if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), flags); rc != CURLUE_OK) {
    return Fail(std::string(invalid) + curl_url_strerror(rc));
  }
  Reading read{AsciiLower(GetPart(u.get(), CURLUPART_SCHEME)), GetPart(u.get(), CURLUPART_HOST),
            GetPart(u.get(), CURLUPART_PORT)};
  // An IPv6 host read as "[::1]" is stored as "::1".
  if (read.host.size() > 1 && read.host.front() == '[' && read.host.back() == ']') {
    read.host = read.host.substr(1, read.host.size() - 2);
  }
  return read;
}

Result<UrlParts> Parse(const std::string& url, bool proxy) {
  auto read = ReadUrl(url, proxy ? "invalid proxy URL: " : "invalid URL: ");
  if (!read) return Fail(read.error());
  UrlParts parts{std::move(read->scheme), std::move(read->host)};
  const bool http = parts.scheme == "http" || parts.scheme == "https";
  // Any scheme beginning "socks" passes for a proxy, e.g. socks4 or socks5h; a request URL passes
  // only with http or https.
  const bool socks = parts.scheme.starts_with("socks");
  if (!http && !(proxy && socks)) {
    return Fail(std::string(proxy ? "unsupported proxy scheme " : "unsupported protocol scheme ") + "\"" +
                parts.scheme + "\"");
  }
  if (parts.host.empty()) return Fail(proxy ? "invalid proxy URL: no host" : "invalid URL: no host");
  if (!read->port.empty()) {
    parts.port = std::stoi(read->port);  // the parser accepts only digits here
  } else {
    parts.port = parts.scheme == "https" ? 443 : parts.scheme == "http" ? 80 : 1080;
  }
  return parts;
}

bool IsSchemeChar(char c, bool first) {
  return IsAsciiAlpha(c) || (!first && (IsAsciiDigit(c) || c == '+' || c == '-' || c == '.'));
}

// "scheme://authority" of a URL whose path, query and fragment hold only printable ASCII, or
// empty. The parser's answer for such a URL depends on that prefix alone; spaces, control
// bytes and bytes past ASCII are what it may refuse further on.
std::string_view Origin(std::string_view url) {
  const size_t separator = url.find("://");
  if (separator == std::string_view::npos || separator == 0) return {};
  for (const char c : url.substr(0, separator)) {
    if (!IsAsciiAlnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
  }
  const size_t end = url.find_first_of("/?#", separator + 3);
  if (end == std::string_view::npos) return {};
  for (const char c : url.substr(end)) {
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f) return {};
  }
  return url.substr(0, end);
}

}  // namespace

// Requests of one thread mostly go to the same few services with paths that change (a copy
// alternates between its source and its destination): the thread keeps its last few parses
// and reuses one for a URL of the same origin.
Result<UrlParts> ParseHttpUrl(const std::string& url) {
  struct Kept {
    std::string origin;
    UrlParts parts;
  };
  constexpr size_t kKept = 4;
  // Per-thread arrays need no lock; next cycles through 0, 1, 2, 3 and overwrites the oldest
  // entry, so a fifth origin replaces the first.
  thread_local std::array<Kept, kKept> kept;
  thread_local size_t next = 0;
  const std::string_view origin = Origin(url);
  if (!origin.empty()) {
    for (const Kept& k : kept) {
      if (k.origin == origin) return k.parts;
    }
  }
  auto parsed = Parse(url, false);
  // Only successful parses that have an origin are kept; a failing URL is parsed again on every
  // call.
  if (parsed && !origin.empty()) {
    kept[next] = Kept{std::string(origin), *parsed};
    next = (next + 1) % kKept;
  }
  return parsed;
}

Result<UrlParts> ParseProxyUrl(const std::string& url) { return Parse(url, true); }

Result<std::string> UrlHost(const std::string& url) {
  auto read = ReadUrl(url, "invalid URL: ");
  if (!read) return Fail(read.error());
  if (read->host.empty()) return Fail("invalid URL: no host");
  return std::move(read->host);
}

bool HasControlByte(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

Result<std::pair<std::string_view, std::string_view>> SplitScheme(std::string_view url) {
  size_t end = 0;
  while (end < url.size() && IsSchemeChar(url[end], end == 0)) ++end;
  // Stopping at anything but ':' means no scheme, and the whole text comes back as the rest: "/p"
  // gives ("", "/p"), "a+b:x" gives ("a+b", "x"), and "host:80" gives ("host", "80").
  if (end == url.size() || url[end] != ':') return std::pair{std::string_view(), url};
  if (end == 0) return Fail("missing protocol scheme");
  return std::pair{url.substr(0, end), url.substr(end + 1)};
}

bool UrlAuthority::PortValid() const {
  // A lone ":" counts as valid, because all_of over no digits is true; ":x" does not.
  return port.empty() || (port.front() == ':' && std::all_of(port.begin() + 1, port.end(), IsAsciiDigit));
}

UrlAuthority SplitAuthority(std::string_view authority) {
  UrlAuthority a;
  // The last '@' ends the user information, so "u@x:p@h:1" leaves "h:1".
  const size_t at = authority.rfind('@');
  a.host_and_port = at == std::string_view::npos ? authority : authority.substr(at + 1);
  a.host = a.host_and_port;
  if (a.host_and_port.starts_with('[')) {
    a.bracketed = true;
    const size_t close = a.host_and_port.find(']');
    if (close == std::string_view::npos) {
      a.unclosed_bracket = true;
      return a;
    }
    a.host = a.host_and_port.substr(1, close - 1);
    a.port = a.host_and_port.substr(close + 1);
  } else if (const size_t colon = a.host_and_port.rfind(':'); colon != std::string_view::npos) {
    // Without brackets the text splits at its last ':' and the port keeps that ':', so "h:80"
    // gives "h" and ":80".
    a.host = a.host_and_port.substr(0, colon);
    a.port = a.host_and_port.substr(colon);
  }
  return a;
}

Result<std::string> ResolveReference(const std::string& base, const std::string& reference) {
  UrlHandle u(curl_url());
  if (!u) return Fail("out of memory");
  const unsigned flags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE;
  // Setting the reference on a handle that already holds the base makes curl resolve it against
  // the base; URLENCODE asks curl to percent-encode the text it is given.
  if (curl_url_set(u.get(), CURLUPART_URL, base.c_str(), flags) != CURLUE_OK ||
      curl_url_set(u.get(), CURLUPART_URL, reference.c_str(), flags) != CURLUE_OK) {
    return Fail("invalid redirect location");
  }
  std::string out = GetPart(u.get(), CURLUPART_URL);
  if (out.empty()) return Fail("invalid redirect location");
  return out;
}

std::string RedactUrl(const std::string& url) {
  UrlHandle u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return "(invalid URL)";
  }
  // The URL is rebuilt from scheme, host, port and path only, so user, password, query and
  // fragment never reach it; a port appears only when the URL names one.
  std::string out = GetPart(u.get(), CURLUPART_SCHEME) + "://" + GetPart(u.get(), CURLUPART_HOST);
  if (std::string port = GetPart(u.get(), CURLUPART_PORT); !port.empty()) out += ":" + port;
  return out + GetPart(u.get(), CURLUPART_PATH);
}

std::string DescribeRequest(const std::string& method, const std::string& url) {
  return method + " \"" + RedactUrl(url) + "\"";
}

}  // namespace platform::http
