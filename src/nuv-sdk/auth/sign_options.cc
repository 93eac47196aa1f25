/*
 * Builds the default signing options and their diagnostic text; the default header set is
 * lower-cased once, at start-up, so it matches the lower-cased names the signer compares.
 */
#include "nuv-sdk/auth/sign_options.h"

#include <vector>

#include "platform/ascii.h"
#include "platform/sprintf.h"

namespace nuv::auth {

namespace {
std::set<std::string> LowerCased(std::initializer_list<std::string> names) {
  std::set<std::string> out;
  for (const std::string& name : names) out.insert(platform::AsciiLower(name));
  return out;
}
}  // namespace

const std::set<std::string> DEFAULT_HEADERS_TO_SIGN = LowerCased({"Host", "Content-Length", "Content-Type", "Content-Md5"});

SignOptions DefaultSignOptions() { return SignOptions{DEFAULT_HEADERS_TO_SIGN, 0, DEFAULT_EXPIRE_SECONDS}; }

std::string SignOptions::String() const {
  // The names are listed in the set's sorted order.
  const std::vector<std::string> names(HeadersToSign.begin(), HeadersToSign.end());
  return platform::Sprintf(
      "SignOptions [\n        HeadersToSign=%s;\n        Timestamp=%d;\n        ExpireSeconds=%d\n    ]", names,
      Timestamp, ExpireSeconds);
}

}  // namespace nuv::auth
