#include "nuv-sdk/http/response.h"

#include <cctype>

namespace nuv::http {

std::string CanonicalHeaderName(const std::string& name) {
  std::string out = name;
  bool upper = true;
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    c = static_cast<char>(upper ? std::toupper(u) : std::tolower(u));
    upper = c == '-';
  }
  return out;
}

std::map<std::string, std::string> Response::GetHeaders() const {
  std::map<std::string, std::string> out;
  for (const auto& [name, value] : response_.headers.Entries()) out.emplace(CanonicalHeaderName(name), value);
  return out;
}

}  // namespace nuv::http
