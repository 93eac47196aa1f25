#pragma once

#include <string>

#include <httplib.h>

#include "tests/fakes/yot/body_buffers.h"
#include "utils/crypto_util/md5.h"

namespace fakes {

// A request body as it arrived, with its MD5 digest computed while the bytes came in, so
// that the Content-Md5 check and the ETag need no second pass over it.
struct RequestBody {
  std::string bytes;
  crypto_util::Md5Digest md5{};
  bool complete = true;  // false when the connection ended before the body did

  std::string Md5Hex() const;
  std::string Md5Base64() const;
};

// Reads the body of the request being served (none without a reader) into a buffer of
// `buffers` that holds it whole, sized from Content-Length when it gives one, hashing each
// piece as it arrives. A body of known length comes straight from the connection.
RequestBody ReceiveBody(const httplib::Request& req, const httplib::ContentReader* reader, BodyBuffers& buffers);

}  // namespace fakes
