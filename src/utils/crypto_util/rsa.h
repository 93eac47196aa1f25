#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace crypto_util {

// Installs the PEM text of the PKCS#8 RSA private key and parses it once; called at start-up
// before any thread decrypts. A text that holds no usable key makes every later RsaDecrypt
// fail with the reason.
void SetPrivateKey(std::string pem);

// Decrypts one key field (RSAES-PKCS1-v1_5) with the installed key. Plaintexts are kept per
// ciphertext, in memory and for a bounded number of ciphertexts, since every task of a
// migration repeats the same encrypted keys.
platform::Result<std::string> RsaDecrypt(std::string_view ciphertext);

}  // namespace crypto_util
