#pragma once

// The key pair of a test deployment: the agent holds the private key (RsaPrivateKeyPath), the
// master sends key fields encrypted with the public one.

#include <memory>
#include <string>
#include <string_view>

#include <openssl/evp.h>

namespace fakes {

class RsaKeyPair {
 public:
  // A fresh 2048-bit key.
  RsaKeyPair();

  // The private key as PKCS#8 PEM text.
  std::string PrivatePem() const;
  // RSAES-PKCS1-v1_5 ciphertext of plain, as standard Base64 with padding (the master's form
  // of a byte field).
  std::string EncryptBase64(std::string_view plain) const;

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

}  // namespace fakes
