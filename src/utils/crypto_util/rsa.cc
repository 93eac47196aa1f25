#include "utils/crypto_util/rsa.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace crypto_util {
namespace {

std::string& PrivateKey() {
  static auto* pem = new std::string();
  return *pem;
}

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Deleter<T, Free>>;

void FreeOpenSslBytes(unsigned char* p) { OPENSSL_free(p); }
void FreeOpenSslText(char* p) { OPENSSL_free(p); }

// The last OpenSSL error of this thread as text, clearing the queue.
std::string OpenSslError(std::string_view step) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(step);
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return std::string(step) + ": " + text;
}

// The first PEM block of any type, as DER bytes.
platform::Result<std::string> FirstPemBlock(const std::string& pem) {
  Owned<BIO, BIO_free_all> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long length = 0;
  const bool found = bio && PEM_read_bio(bio.get(), &name, &header, &data, &length) == 1;
  Owned<char, FreeOpenSslText> owned_name(name);
  Owned<char, FreeOpenSslText> owned_header(header);
  Owned<unsigned char, FreeOpenSslBytes> owned_data(data);
  ERR_clear_error();
  if (!found) return platform::Fail("private key error");
  return std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
}

platform::Result<Owned<EVP_PKEY, EVP_PKEY_free>> ParsePkcs8(const std::string& der) {
  const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
  Owned<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free> info(
      d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, static_cast<long>(der.size())));
  if (!info) return platform::Fail(OpenSslError("failed to parse PKCS#8 private key"));
  Owned<EVP_PKEY, EVP_PKEY_free> key(EVP_PKCS82PKEY(info.get()));
  if (!key) return platform::Fail(OpenSslError("failed to parse PKCS#8 private key"));
  return key;
}

}  // namespace

void SetPrivateKey(std::string pem) { PrivateKey() = std::move(pem); }

platform::Result<std::string> RsaDecrypt(std::string_view ciphertext) {
  auto der = FirstPemBlock(PrivateKey());
  if (!der) return platform::Fail(der.error());
  auto key = ParsePkcs8(*der);
  if (!key) return platform::Fail(key.error());
  if (!EVP_PKEY_is_a(key->get(), "RSA")) return platform::Fail("private key is not an RSA key");

  Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free> ctx(EVP_PKEY_CTX_new(key->get(), nullptr));
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0) {
    return platform::Fail(OpenSslError("rsa decryption set-up failed"));
  }
  const auto* in = reinterpret_cast<const unsigned char*>(ciphertext.data());
  size_t out_length = 0;
  if (EVP_PKEY_decrypt(ctx.get(), nullptr, &out_length, in, ciphertext.size()) <= 0) {
    ERR_clear_error();
    return platform::Fail("rsa decryption error");
  }
  std::string plain(out_length, '\0');
  if (EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &out_length, in,
                       ciphertext.size()) <= 0) {
    ERR_clear_error();
    return platform::Fail("rsa decryption error");
  }
  plain.resize(out_length);
  return plain;
}

}  // namespace crypto_util
