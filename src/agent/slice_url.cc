#include "agent/slice_url.h"

#include <cctype>

#include "platform/sprintf.h"

namespace agent {
namespace {

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return (std::tolower(static_cast<unsigned char>(c)) - 'a') + 10;
}

// "%XX" becomes the byte; "+" stays (path rules).
platform::Result<std::string> UnescapePath(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
      return platform::Fail(platform::Sprintf("invalid URL escape %q", std::string(s.substr(i, 3))));
    }
    out.push_back(static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
    i += 2;
  }
  return out;
}

bool HasControlByte(std::string_view s) {
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) return true;
  }
  return false;
}

// The scheme and what follows its ":"; no scheme when the text does not start like one.
platform::Result<std::pair<std::string_view, std::string_view>> SplitScheme(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (std::isalpha(static_cast<unsigned char>(c))) continue;
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.') {
      if (i == 0) return std::pair{std::string_view(), s};
      continue;
    }
    if (c == ':') {
      if (i == 0) return platform::Fail("missing protocol scheme");
      return std::pair{s.substr(0, i), s.substr(i + 1)};
    }
    return std::pair{std::string_view(), s};
  }
  return std::pair{std::string_view(), s};
}

platform::Result<void> CheckHost(std::string_view authority) {
  const size_t at = authority.rfind('@');
  std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  std::string_view port;
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return platform::Fail("missing ']' in host");
    port = host.substr(close + 1);
    if (!port.empty() && port.front() != ':') {
      return platform::Fail(platform::Sprintf("invalid port %q after host", std::string(port)));
    }
  } else if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    port = host.substr(colon);
    host = host.substr(0, colon);
  }
  for (size_t i = 1; i < port.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(port[i]))) {
      return platform::Fail(platform::Sprintf("invalid port %q after host", std::string(port)));
    }
  }
  for (size_t i = 0; i < host.size(); ++i) {
    if (host[i] == '%' && (i + 2 >= host.size() || !IsHex(host[i + 1]) || !IsHex(host[i + 2]))) {
      return platform::Fail(platform::Sprintf("invalid URL escape %q", std::string(host.substr(i, 3))));
    }
  }
  return {};
}

}  // namespace

platform::Result<std::string> DecodedURLPath(std::string_view raw) {
  if (HasControlByte(raw)) return platform::Fail("invalid control character in URL");
  std::string_view rest = raw.substr(0, raw.find('#'));
  if (const size_t hash = raw.find('#'); hash != std::string_view::npos) {
    if (auto fragment = UnescapePath(raw.substr(hash + 1)); !fragment) return platform::Fail(fragment.error());
  }
  auto split = SplitScheme(rest);
  if (!split) return platform::Fail(split.error());
  const auto [scheme, after_scheme] = *split;
  rest = after_scheme.substr(0, after_scheme.find('?'));
  if (rest.empty() || rest.front() != '/') {
    if (!scheme.empty()) return std::string();
    const std::string_view first_segment = rest.substr(0, rest.find('/'));
    if (first_segment.find(':') != std::string_view::npos) {
      return platform::Fail("first path segment in URL cannot contain colon");
    }
  }
  if ((!scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    if (auto host = CheckHost(rest.substr(0, slash)); !host) return platform::Fail(host.error());
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  return UnescapePath(rest);
}

}  // namespace agent
