/*
 * Turns header names into canonical capitalization and gives a map of a platform answer's headers
 * keyed by those canonical names.
 */
#include "nuv-sdk/http/response.h"

#include "platform/ascii.h"


namespace nuv::http {

// Capitalizes the first character and each one after a hyphen, and lowercases the rest:
// "content-MD5" becomes "Content-Md5".
std::string CanonicalHeaderName(const std::string& name) {
  std::string out = name;
  bool upper = true;
  for (char& c : out) {
    c = upper ? platform::AsciiUpper(c) : platform::AsciiLower(c);
    upper = c == '-';
  }
  return out;
}

std::map<std::string, std::string> Response::GetHeaders() const {
  std::map<std::string, std::string> out;
  // emplace leaves an existing key alone, so when two names canonicalize alike the entry listed
  // first is kept.
  for (const auto& [name, value] : response_.headers.Entries()) out.emplace(CanonicalHeaderName(name), value);
  return out;
}

}  // namespace nuv::http
