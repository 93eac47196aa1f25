#include "guardedhttp/whitelist.h"

#include <re2/re2.h>

#include "guardedhttp/wildcard.h"

namespace guardedhttp {
namespace {

// Stars and dots alone, or in front of the operator's public or internal domain, would admit
// every host, or every host of the operator. (The dot before each domain's last label
// matches any one character.)
const RE2& WhitelistFilter() {
  static const RE2* const filter = new RE2(R"(^[*.]+(nuvcloud.com|nuv-inner.net)?$)");
  return *filter;
}

}  // namespace

bool IsOverBroadWildcard(std::string_view entry) {
  return RE2::FullMatch(re2::StringPiece(entry.data(), entry.size()), WhitelistFilter());
}

void Whitelist::Add(const std::vector<std::string>& hosts) {
  for (const std::string& host : hosts) {
    if (host.find('*') == std::string::npos) {
      exact_.insert(host);
    } else if (!IsOverBroadWildcard(host)) {
      wildcard_.insert(host);
    }
  }
}

std::vector<std::string> Whitelist::Entries() const {
  std::vector<std::string> out(exact_.begin(), exact_.end());
  out.insert(out.end(), wildcard_.begin(), wildcard_.end());
  return out;
}

bool Whitelist::Contains(std::string_view host) const {
  if (exact_.contains(host)) return true;
  for (const std::string& pattern : wildcard_) {
    if (MatchStringWithWildcard(host, pattern)) return true;
  }
  return false;
}

}  // namespace guardedhttp
