/*
 * Fetches a store's served-request count over plain HTTP and parses the body as a decimal integer;
 * any unusable answer ends the process.
 */
#include "bench/store_requests.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "platform/http/transport.h"
#include "tests/fakes/yot/fake_yot_store.h"

namespace bench {

int64_t StoreRequestCount(const std::string& store) {
  static platform::http::Transport transport;
  platform::http::Request request;
  request.url = "http://" + store + fakes::kRequestCountPath;
  auto answer = transport.RoundTrip(request);
  std::string text;
  if (answer && answer->status_code == 200) {
    char buffer[64];
    for (platform::Result<size_t> n; (n = answer->body->Read(buffer, sizeof buffer)) && *n > 0;) text.append(buffer, *n);
  }
  // Stays -1 when the request fails, the status is not 200 or from_chars finds no digits, which
  // the check below catches.
  int64_t count = -1;
  std::from_chars(text.data(), text.data() + text.size(), count);
  if (count < 0) {
    std::fprintf(stderr, "the store at %s does not tell its request count (is it run with --count-requests-only 1?)\n",
                 store.c_str());
    std::exit(1);
  }
  return count;
}

}  // namespace bench
