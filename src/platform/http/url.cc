#include "platform/http/url.h"

#include <curl/curl.h>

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

std::string GetPart(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(u, part, &value, flags) != CURLUE_OK || value == nullptr) return {};
  std::string out(value);
  curl_free(value);
  return out;
}

Result<UrlParts> Parse(const std::string& url, bool proxy) {
  UrlHandle u(curl_url());
  if (!u) return Fail("out of memory");
  const unsigned flags = CURLU_NON_SUPPORT_SCHEME;
  if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), flags); rc != CURLUE_OK) {
    return Fail(std::string(proxy ? "invalid proxy URL: " : "invalid URL: ") + curl_url_strerror(rc));
  }
  UrlParts parts;
  parts.scheme = AsciiLower(GetPart(u.get(), CURLUPART_SCHEME));
  parts.host = GetPart(u.get(), CURLUPART_HOST);
  if (parts.host.size() > 1 && parts.host.front() == '[' && parts.host.back() == ']') {
    parts.host = parts.host.substr(1, parts.host.size() - 2);
  }
  const bool http = parts.scheme == "http" || parts.scheme == "https";
  const bool socks = parts.scheme.starts_with("socks");
  if (!http && !(proxy && socks)) {
    return Fail(std::string(proxy ? "unsupported proxy scheme " : "unsupported protocol scheme ") + "\"" +
                parts.scheme + "\"");
  }
  if (parts.host.empty()) return Fail(proxy ? "invalid proxy URL: no host" : "invalid URL: no host");
  std::string port = GetPart(u.get(), CURLUPART_PORT);
  if (!port.empty()) {
    parts.port = std::stoi(port);  // the parser accepts only digits here
  } else {
    parts.port = parts.scheme == "https" ? 443 : parts.scheme == "http" ? 80 : 1080;
  }
  return parts;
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
  thread_local std::array<Kept, kKept> kept;
  thread_local size_t next = 0;
  const std::string_view origin = Origin(url);
  if (!origin.empty()) {
    for (const Kept& k : kept) {
      if (k.origin == origin) return k.parts;
    }
  }
  auto parsed = Parse(url, false);
  if (parsed && !origin.empty()) {
    kept[next] = Kept{std::string(origin), *parsed};
    next = (next + 1) % kKept;
  }
  return parsed;
}

Result<UrlParts> ParseProxyUrl(const std::string& url) { return Parse(url, true); }

Result<std::string> ResolveReference(const std::string& base, const std::string& reference) {
  UrlHandle u(curl_url());
  if (!u) return Fail("out of memory");
  const unsigned flags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE;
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
  std::string out = GetPart(u.get(), CURLUPART_SCHEME) + "://" + GetPart(u.get(), CURLUPART_HOST);
  if (std::string port = GetPart(u.get(), CURLUPART_PORT); !port.empty()) out += ":" + port;
  return out + GetPart(u.get(), CURLUPART_PATH);
}

std::string DescribeRequest(const std::string& method, const std::string& url) {
  return method + " \"" + RedactUrl(url) + "\"";
}

}  // namespace platform::http
