/*
 * Extracts and percent-decodes the path of a URL-list line. DecodedURLPath strips the fragment and
 * the query and splits off the scheme with the platform URL helpers. It then skips an authority
 * after "//" once CheckHost has validated it, and decodes what remains with UnescapePath. The
 * fragment and host escapes are checked the same way, but their decoded text is thrown away.
 */
#include "agent/slice_url.h"

#include "platform/ascii.h"
#include "platform/http/url.h"
#include "platform/sprintf.h"

namespace agent {
namespace {

bool IsHex(char c) { return platform::IsAsciiHexDigit(c); }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // Valid only after IsHex has passed; lowering maps 'A'-'F' and 'a'-'f' alike to 10-15.
  return (platform::AsciiLower(c) - 'a') + 10;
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
    // An escape needs two hex digits after "%", so "%4" at the end or "%zz" fails; the error shows
    // at most those three characters.
    if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
      return platform::Fail(platform::Sprintf("invalid URL escape %q", std::string(s.substr(i, 3))));
    }
    out.push_back(static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
    i += 2;
  }
  return out;
}

platform::Result<void> CheckHost(std::string_view authority) {
  const platform::http::UrlAuthority parts = platform::http::SplitAuthority(authority);
  if (parts.unclosed_bracket) return platform::Fail("missing ']' in host");
  if (!parts.PortValid()) return platform::Fail(platform::Sprintf("invalid port %q after host", std::string(parts.port)));
  // A bracketed host is checked with its port, which holds digits alone by now.
  auto unescaped = UnescapePath(parts.bracketed ? parts.host_and_port : parts.host);
  if (!unescaped) return platform::Fail(unescaped.error());
  return {};
}

}  // namespace

platform::Result<std::string> DecodedURLPath(std::string_view raw) {
  if (platform::http::HasControlByte(raw)) return platform::Fail("invalid control character in URL");
  std::string_view rest = raw.substr(0, raw.find('#'));
  if (const size_t hash = raw.find('#'); hash != std::string_view::npos) {
    // The fragment is decoded only to reject a bad escape; its text is discarded.
    if (auto fragment = UnescapePath(raw.substr(hash + 1)); !fragment) return platform::Fail(fragment.error());
  }
  auto split = platform::http::SplitScheme(rest);
  if (!split) return platform::Fail(split.error());
  const auto [scheme, after_scheme] = *split;
  rest = after_scheme.substr(0, after_scheme.find('?'));
  if (rest.empty() || rest.front() != '/') {
    // With a scheme and no leading "/", as in "mailto:x", the URL has no path, so empty text is
    // returned.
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
