/*
 * Hides credentials in dumps: a key shows only whether it is set, and a URL loses its user
 * information, query and fragment.
 */
#include "common/redact.h"

namespace common {

std::string_view MaskedKey(size_t length) { return length == 0 ? "" : "******"; }

std::string RedactUrl(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  const size_t scheme_end = url.find("://");
  const size_t authority_start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  const size_t authority_end = url.find('/', authority_start);
  const std::string_view authority = url.substr(authority_start, authority_end - authority_start);
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, authority_start));
  out += authority.substr(at + 1);
  if (authority_end != std::string_view::npos) out += url.substr(authority_end);
  return out;
}

}  // namespace common
