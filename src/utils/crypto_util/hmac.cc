#include "utils/crypto_util/hmac.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>

namespace crypto_util {

namespace {

// A MAC context per digest and thread, made once: fetching the algorithm and building a
// context for every signature cost several times the MAC itself, and every request is signed.
class HmacContext {
 public:
  explicit HmacContext(const char* digest) : ctx_(EVP_MAC_CTX_new(Mac())) {
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digest), 0),
                           OSSL_PARAM_construct_end()};
    if (ctx_ != nullptr && EVP_MAC_CTX_set_params(ctx_, params) != 1) {
      EVP_MAC_CTX_free(ctx_);
      ctx_ = nullptr;
    }
  }
  HmacContext(const HmacContext&) = delete;
  HmacContext& operator=(const HmacContext&) = delete;
  ~HmacContext() { EVP_MAC_CTX_free(ctx_); }

  // Empty if libcrypto fails (out of memory): a request signed with it is refused, and the
  // refusal is reported like any other.
  std::string Compute(std::string_view key, std::string_view data) {
    if (ctx_ == nullptr) return {};
    // A null key would keep the previous call's key: an empty one must be a real pointer.
    static constexpr unsigned char kNoKey = 0;
    const auto* key_bytes = key.empty() ? &kNoKey : reinterpret_cast<const unsigned char*>(key.data());
    unsigned char out[EVP_MAX_MD_SIZE];
    size_t length = 0;
    if (EVP_MAC_init(ctx_, key_bytes, key.size(), nullptr) != 1 ||
        EVP_MAC_update(ctx_, reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1 ||
        EVP_MAC_final(ctx_, out, &length, sizeof(out)) != 1) {
      return {};
    }
    return std::string(reinterpret_cast<const char*>(out), length);
  }

 private:
  static EVP_MAC* Mac() {
    static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    return mac;
  }

  EVP_MAC_CTX* ctx_;
};

}  // namespace

std::string HmacSha1(std::string_view key, std::string_view data) {
  thread_local HmacContext context("SHA1");
  return context.Compute(key, data);
}

std::string HmacSha256(std::string_view key, std::string_view data) {
  thread_local HmacContext context("SHA256");
  return context.Compute(key, data);
}

}  // namespace crypto_util
