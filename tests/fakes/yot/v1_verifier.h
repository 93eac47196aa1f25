#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <httplib.h>

#include "tests/fakes/yot/wire_text.h"

namespace fakes {

// The outcome of checking one request's authorization; an empty code means accepted.
struct AuthVerdict {
  int status = 200;
  std::string code;
  std::string message;
  bool ok() const { return code.empty(); }
};

// Checks the nuv-auth-v1 signature of a request the way the service does: from the wire
// request alone, with its own canonical forms and HMAC, sharing no code with the client's
// signer, so that a fault in the signer cannot hide itself.
class V1Verifier {
 public:
  using UnixClock = std::function<int64_t()>;

  explicit V1Verifier(UnixClock clock);

  // A key pair the store accepts; a non-empty token makes the pair a session credential,
  // whose requests must carry that token.
  void AddCredential(const std::string& access_key, const std::string& secret_key,
                     const std::string& session_token);

  // `path` is the decoded request path; the authorization comes from the "Authorization"
  // header or, for a presigned URL, the "authorization" query parameter.
  AuthVerdict Verify(const std::string& method, const std::string& path,
                     const QueryParams& params, const httplib::Headers& headers) const;

 private:
  struct Secret {
    std::string secret_key;
    std::string session_token;
  };

  UnixClock clock_;
  mutable std::mutex mu_;
  std::map<std::string, Secret> credentials_;
};

// Percent-encoding of the signature: unreserved bytes stay, '/' stays unless
// `encode_slash`, every other byte becomes %XX in upper-case hexadecimal.
std::string SignatureUriEncode(std::string_view text, bool encode_slash);

// Hexadecimal HMAC-SHA256 of `data` keyed with `key`.
std::string HmacSha256HexOf(std::string_view key, std::string_view data);

// Standard Base64 of the MD5 digest of `data`.
std::string Md5Base64Of(std::string_view data);

// Lower-case hexadecimal MD5 digest of `data`.
std::string Md5HexOf(std::string_view data);

}  // namespace fakes
