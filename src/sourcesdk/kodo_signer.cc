/*
 * Kodo tokens are the URL-safe Base64 of an HMAC-SHA1 over some text, keyed by the secret key and
 * prefixed with the access key.
 */
#include "sourcesdk/kodo_signer.h"

#include "sourcesdk/crypto.h"

namespace sourcesdk::kodo {

std::string Sign(const Mac& mac, std::string_view data) {
  return Base64UrlEncode(HmacSha1(mac.secret_key, data));
}

std::string SignPrivateUrl(const Mac& mac, std::string_view base_url, int64_t deadline) {
  std::string url(base_url);
  // e is joined with "?" or "&" depending on whether the URL already has a query. The signature
  // covers the URL including e but not token, so token must stay last.
  url += (url.find('?') == std::string::npos ? "?e=" : "&e=") + std::to_string(deadline);
  const std::string token = mac.access_key + ":" + Sign(mac, url);
  return url + "&token=" + token;
}

std::string QBoxAuthorization(const Mac& mac, std::string_view path_and_query,
                              std::string_view form_body) {
  const std::string data = std::string(path_and_query) + "\n" + std::string(form_body);
  return "QBox " + mac.access_key + ":" + Sign(mac, data);
}

}  // namespace sourcesdk::kodo
