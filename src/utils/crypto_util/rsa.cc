/*
 * Holds one process-wide RSA private key and decrypts key fields with it, keeping the plaintexts
 * in a cache tied to that key. SetPrivateKey parses the PEM text in three steps (first PEM block,
 * then PKCS#8, then an RSA check) into an InstalledKey and swaps it in under installed_mu.
 * RsaDecrypt copies the shared_ptr of the current InstalledKey under that mutex, so a concurrent
 * SetPrivateKey cannot free a key that a decryption is still using. Until a key is set, the
 * installed entry holds the failure "private key error". Each installed key has its own
 * PlaintextCache, so plaintexts of a replaced key are never served for the new one.
 */
#include "utils/crypto_util/rsa.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <mutex>

#include "utils/crypto_util/plaintext_cache.h"

namespace crypto_util {
namespace {

// Four key fields for each of a thousand migrations.
constexpr size_t kCachedPlaintexts = 4096;

// Turns a C free function into a unique_ptr deleter, so each OpenSSL object is released on every
// return path.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Deleter<T, Free>>;
using OwnedKey = Owned<EVP_PKEY, EVP_PKEY_free>;

// These named functions give the Deleter template a function pointer with the right pointee type
// for OPENSSL_free.
void FreeOpenSslBytes(unsigned char* p) { OPENSSL_free(p); }
void FreeOpenSslText(char* p) { OPENSSL_free(p); }

// The last OpenSSL error of this thread as text, clearing the queue.
std::string OpenSslError(std::string_view step) {
  // ERR_get_error takes the earliest error queued on this thread; clearing afterwards drops any
  // further ones, so they cannot surface in a later message.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  // With nothing queued, the message is just the step name.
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
  // PEM_read_bio allocates name, header and data itself; they are wrapped right after, so they are
  // freed whether or not the read succeeded.
  const bool found = bio && PEM_read_bio(bio.get(), &name, &header, &data, &length) == 1;
  Owned<char, FreeOpenSslText> owned_name(name);
  Owned<char, FreeOpenSslText> owned_header(header);
  Owned<unsigned char, FreeOpenSslBytes> owned_data(data);
  // A failed read leaves entries on the error queue; clearing it keeps them out of a later
  // OpenSslError message.
  ERR_clear_error();
  if (!found) return platform::Fail("private key error");
  // The DER bytes are copied out here, before owned_data frees the buffer on return.
  return std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
}

platform::Result<OwnedKey> ParsePkcs8(const std::string& der) {
  // d2i advances the pointer it is given past the parsed bytes, so it gets this local cursor.
  const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
  Owned<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free> info(
      d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, static_cast<long>(der.size())));
  if (!info) return platform::Fail(OpenSslError("failed to parse PKCS#8 private key"));
  // The key is a separate object from info, which is freed on return.
  OwnedKey key(EVP_PKCS82PKEY(info.get()));
  if (!key) return platform::Fail(OpenSslError("failed to parse PKCS#8 private key"));
  return key;
}

platform::Result<OwnedKey> ParseRsaKey(const std::string& pem) {
  auto der = FirstPemBlock(pem);
  if (!der) return platform::Fail(der.error());
  auto key = ParsePkcs8(*der);
  if (!key) return platform::Fail(key.error());
  // PKCS#8 can wrap any algorithm; Decrypt sets RSA padding, so any other key type is refused
  // here.
  if (!EVP_PKEY_is_a(key->get(), "RSA")) return platform::Fail("private key is not an RSA key");
  return key;
}

// An EVP_PKEY may serve decryptions on several threads at once; each one gets its own context.
platform::Result<std::string> Decrypt(EVP_PKEY* key, std::string_view ciphertext) {
  Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free> ctx(EVP_PKEY_CTX_new(key, nullptr));
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0) {
    return platform::Fail(OpenSslError("rsa decryption set-up failed"));
  }
  const auto* in = reinterpret_cast<const unsigned char*>(ciphertext.data());
  size_t out_length = 0;
  // With a null output buffer the call only reports a size that bounds the plaintext; the second
  // call writes it and sets out_length to the real length, hence the resize.
  if (EVP_PKEY_decrypt(ctx.get(), nullptr, &out_length, in, ciphertext.size()) <= 0) {
    // The queue is cleared and a fixed message returned, without OpenSSL's detail.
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

// The parsed key, or why there is none, with the plaintexts decrypted by it.
struct InstalledKey {
  explicit InstalledKey(platform::Result<OwnedKey> parsed) : key(std::move(parsed)) {}

  // Const after construction, so readers sharing this object read it without a lock.
  const platform::Result<OwnedKey> key;
  PlaintextCache plaintexts{kCachedPlaintexts};
};

std::mutex installed_mu;
// The holder is never deleted, so it stays valid during static destruction.
std::shared_ptr<InstalledKey>& Installed() {
  static auto* installed = new std::shared_ptr<InstalledKey>(
      std::make_shared<InstalledKey>(platform::Fail("private key error")));
  return *installed;
}

// Copying the shared_ptr under the lock keeps the InstalledKey alive for the whole call even if a
// new key is installed meanwhile.
std::shared_ptr<InstalledKey> CurrentKey() {
  std::lock_guard lock(installed_mu);
  return Installed();
}

}  // namespace

void SetPrivateKey(std::string pem) {
  // Parsing runs before the lock is taken, so concurrent decryptions keep using the old key until
  // the swap.
  auto installed = std::make_shared<InstalledKey>(ParseRsaKey(pem));
  // The by-value PEM text is overwritten once it has been parsed.
  OPENSSL_cleanse(pem.data(), pem.size());
  std::lock_guard lock(installed_mu);
  Installed() = std::move(installed);
}

platform::Result<std::string> RsaDecrypt(std::string_view ciphertext) {
  const std::shared_ptr<InstalledKey> installed = CurrentKey();
  if (!installed->key) return platform::Fail(installed->key.error());
  // A hit returns without using the key at all.
  if (auto known = installed->plaintexts.Find(ciphertext)) return *std::move(known);
  auto plain = Decrypt(installed->key->get(), ciphertext);
  // Only successful decryptions are cached, so a failing ciphertext is tried against the key again
  // on every call.
  if (plain) installed->plaintexts.Insert(ciphertext, *plain);
  return plain;
}

}  // namespace crypto_util
