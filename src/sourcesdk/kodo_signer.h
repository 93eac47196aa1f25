#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Kodo's signed private download URLs and its management-request token.
namespace sourcesdk::kodo {

// The key pair that signs Kodo requests.
struct Mac {
  std::string access_key;
  std::string secret_key;
};

// URL-safe Base64 HMAC-SHA1(secret, data): the signature part of every Kodo token.
std::string Sign(const Mac& mac, std::string_view data);

// base_url (a download URL whose key is already percent-encoded) with "e=<deadline>" and
// "token=<ak>:<signature of the URL with e>" appended to its query.
std::string SignPrivateUrl(const Mac& mac, std::string_view base_url, int64_t deadline);

// "QBox <ak>:<signature of path[?query] + "\n" + form body>".
std::string QBoxAuthorization(const Mac& mac, std::string_view path_and_query,
                              std::string_view form_body);

}  // namespace sourcesdk::kodo
