#pragma once

#include <cstdint>
#include <string>

#include "mig_worker/sources/data_source.h"
#include "platform/http/stream.h"

namespace worker::testing {

// Everything a stream still holds, read in small pieces.
inline std::string ReadAll(platform::http::ByteStream& s) {
  std::string out;
  char buf[1000];
  for (;;) {
    auto n = s.Read(buf, sizeof buf);
    if (!n || *n == 0) return out;
    out.append(buf, *n);
  }
}

// What a single put asks for: the whole object.
inline YotUploadInfo WholeRead(int64_t length) {
  YotUploadInfo info;
  info.contentLength = length;
  return info;
}

}  // namespace worker::testing
