/*
 * Grows libcurl string lists and reports the first option libcurl refused, by name.
 */
#include "platform/http/curl_handle.h"

namespace platform::http {

bool Append(StringList& list, const std::string& line) {
  curl_slist* longer = curl_slist_append(list.get(), line.c_str());
  if (longer == nullptr) return false;
  // curl_slist_append returns a new head only for an empty list; a longer list keeps its head,
  // which list already owns.
  if (!list) list.reset(longer);  // a list with lines grows in place
  return true;
}

Result<void> EasyOptions::Status() const {
  if (refused_ == CURLE_OK) return {};
  const curl_easyoption* known = curl_easy_option_by_id(option_);
  const std::string name = known != nullptr ? "CURLOPT_" + std::string(known->name) : "option " + std::to_string(option_);
  return Fail("libcurl refused " + name + ": " + curl_easy_strerror(refused_));
}

}  // namespace platform::http
