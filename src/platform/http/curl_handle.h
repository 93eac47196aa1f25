#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>
#include <type_traits>

#include "platform/error.h"

namespace platform::http {

// libcurl's handles and lists, each freed by its own function.
struct EasyCleanup {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiCleanup {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ShareCleanup {
  void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};
struct ListCleanup {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;
using MultiHandle = std::unique_ptr<CURLM, MultiCleanup>;
using ShareHandle = std::unique_ptr<CURLSH, ShareCleanup>;
using StringList = std::unique_ptr<curl_slist, ListCleanup>;

// Adds a line to the end of list; false when libcurl could not (the list stays as it was).
[[nodiscard]] bool Append(StringList& list, const std::string& line);

// Sets options on an easy handle one after another. Once libcurl refuses one, the rest are
// not set and Status() names the refused one (never its value, which may be a secret).
class EasyOptions {
 public:
  explicit EasyOptions(CURL* easy) : easy_(easy) {}

  // libcurl reads the value as the option's type says, through varargs: only a long, a
  // curl_off_t or a pointer can be passed safely.
  template <class T>
  EasyOptions& Set(CURLoption option, T value) {
    static_assert(std::is_same_v<T, long> || std::is_same_v<T, curl_off_t> || std::is_pointer_v<T> ||
                      std::is_null_pointer_v<T>,
                  "libcurl options take a long, a curl_off_t or a pointer");
    if (refused_ == CURLE_OK) {
      refused_ = curl_easy_setopt(easy_, option, value);
      option_ = option;
    }
    return *this;
  }

  Result<void> Status() const;

 private:
  CURL* easy_;
  CURLoption option_{};
  CURLcode refused_ = CURLE_OK;
};

}  // namespace platform::http
