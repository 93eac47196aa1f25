#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace crypto_util {

// Installs the PEM text of the PKCS#8 RSA private key; called once at start-up before any
// thread decrypts.
void SetPrivateKey(std::string pem);

// Decrypts one key field (RSAES-PKCS1-v1_5) with the installed key, parsed anew per call.
[[nodiscard]] platform::Result<std::string> RsaDecrypt(std::string_view ciphertext);

}  // namespace crypto_util
