#include "nuv-sdk/auth/sign_options.h"

#include <cctype>
#include <vector>

#include "platform/sprintf.h"

namespace nuv::auth {

namespace {
std::set<std::string> LowerCased(std::initializer_list<std::string> names) {
  std::set<std::string> out;
  for (std::string name : names) {
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out.insert(name);
  }
  return out;
}
}  // namespace

const std::set<std::string> DEFAULT_HEADERS_TO_SIGN = LowerCased({"Host", "Content-Length", "Content-Type", "Content-Md5"});

SignOptions DefaultSignOptions() { return SignOptions{DEFAULT_HEADERS_TO_SIGN, 0, DEFAULT_EXPIRE_SECONDS}; }

std::string SignOptions::String() const {
  const std::vector<std::string> names(HeadersToSign.begin(), HeadersToSign.end());
  return platform::Sprintf(
      "SignOptions [\n        HeadersToSign=%s;\n        Timestamp=%d;\n        ExpireSeconds=%d\n    ]", names,
      Timestamp, ExpireSeconds);
}

}  // namespace nuv::auth
