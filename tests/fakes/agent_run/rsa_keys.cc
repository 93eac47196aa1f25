/*
 * Keeps one RSA key in an OpenSSL EVP_PKEY owned by a unique_ptr with EVP_PKEY_free as deleter.
 * The private half is exported as PEM text for the agent, and the same key encrypts strings into
 * the Base64 form the master uses for key fields. Each call builds and frees its own BIO or
 * context, so the object holds nothing but the key.
 */
#include "tests/fakes/agent_run/rsa_keys.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <stdexcept>

namespace fakes {

// EVP_RSA_gen returns null on failure; throwing here means no RsaKeyPair ever exists without a
// key.
RsaKeyPair::RsaKeyPair() : key_(EVP_RSA_gen(2048), &EVP_PKEY_free) {
  if (!key_) throw std::runtime_error("cannot generate an RSA key");
}

std::string RsaKeyPair::PrivatePem() const {
  // The PEM text collects in a memory BIO. BIO_get_mem_data gives a pointer into the BIO and its
  // length, and the bytes are copied into a string before the unique_ptr frees the BIO.
  std::unique_ptr<BIO, decltype(&BIO_free_all)> bio(BIO_new(BIO_s_mem()), &BIO_free_all);
  PEM_write_bio_PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(length));
}

std::string RsaKeyPair::EncryptBase64(std::string_view plain) const {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key_.get(), nullptr),
                                                                  &EVP_PKEY_CTX_free);
  const auto* in = reinterpret_cast<const unsigned char*>(plain.data());
  size_t length = 0;
  // The first EVP_PKEY_encrypt, with a null output buffer, only reports the needed size: 256 bytes
  // for a 2048-bit key. PKCS#1 v1.5 padding limits plain to the key size minus 11 bytes, 245 here.
  if (EVP_PKEY_encrypt_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_encrypt(ctx.get(), nullptr, &length, in, plain.size()) != 1) {
    throw std::runtime_error("cannot encrypt");
  }
  std::string cipher(length, '\0');
  EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(cipher.data()), &length, in, plain.size());
  // The second call stores the length it actually wrote, and the string is trimmed to it.
  cipher.resize(length);
  // Base64 takes 4 characters for every 3 bytes, rounded up, and EVP_EncodeBlock also writes a
  // terminating NUL, hence the +1. For 256 bytes that is 4*86+1 = 345. The returned n of 344
  // excludes the NUL, so the resize drops it.
  std::string encoded(4 * ((cipher.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                reinterpret_cast<const unsigned char*>(cipher.data()), static_cast<int>(cipher.size()));
  encoded.resize(static_cast<size_t>(n));
  return encoded;
}

}  // namespace fakes
