#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace guardedhttp {

// Hosts a guarded client admits by name: exact entries and entries with "*" wildcards.
class Whitelist {
 public:
  // Entries without "*" are exact; an entry with "*" that is too broad (only stars and dots,
  // optionally followed by one of the operator's own domains) is dropped.
  void Add(const std::vector<std::string>& hosts);
  // The exact entries, then the wildcard entries.
  std::vector<std::string> Entries() const;
  bool Contains(std::string_view host) const;

 private:
  std::set<std::string, std::less<>> exact_;
  std::set<std::string, std::less<>> wildcard_;
};

// Whether a wildcard entry is too broad to admit.
bool IsOverBroadWildcard(std::string_view entry);

}  // namespace guardedhttp
