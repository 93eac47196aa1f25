#include "platform/http/environment_proxy.h"

#include <cstdlib>
#include <string_view>

#include "platform/ascii.h"
#include "platform/http/headers.h"

namespace platform::http {

namespace {

std::string Env(const char* upper, const char* lower) {
  // The upper-case name is read first, and an empty value counts as unset.
  if (const char* v = std::getenv(upper); v != nullptr && *v != '\0') return v;
  if (const char* v = std::getenv(lower); v != nullptr && *v != '\0') return v;
  return {};
}

bool Exempt(const UrlParts& target, const std::string& no_proxy) {
  size_t start = 0;
  // The <= also visits the empty piece after a trailing comma, which is then skipped.
  while (start <= no_proxy.size()) {
    size_t end = no_proxy.find(',', start);
    if (end == std::string::npos) end = no_proxy.size();
    std::string_view entry(no_proxy.data() + start, end - start);
    while (!entry.empty() && entry.front() == ' ') entry.remove_prefix(1);
    while (!entry.empty() && entry.back() == ' ') entry.remove_suffix(1);
    start = end + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    // An entry with exactly one colon names a port that must equal the target's, so 'host:443'
    // matches port 443 only.
    if (size_t colon = entry.rfind(':'); colon != std::string_view::npos && entry.find(':') == colon) {
      if (entry.substr(colon + 1) != std::to_string(target.port)) continue;
      entry = entry.substr(0, colon);
    }
    if (entry.front() == '.') entry.remove_prefix(1);
    if (EqualsIgnoreCase(target.host, entry)) return true;
    // A suffix must start at a dot, so 'example.com' exempts 'a.example.com' but not
    // 'badexample.com'.
    if (EndsWithIgnoreCase(target.host, entry) && target.host[target.host.size() - entry.size() - 1] == '.') return true;
  }
  return false;
}

bool IsLoopback(const std::string& host) {
  return EqualsIgnoreCase(host, "localhost") || host.starts_with("127.") || host == "::1";
}

}  // namespace

std::string EnvironmentProxy(const UrlParts& target) {
  if (IsLoopback(target.host)) return {};
  std::string proxy = target.scheme == "https" ? Env("HTTPS_PROXY", "https_proxy") : Env("HTTP_PROXY", "http_proxy");
  if (proxy.empty() || Exempt(target, Env("NO_PROXY", "no_proxy"))) return {};
  if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
  return proxy;
}

}  // namespace platform::http
