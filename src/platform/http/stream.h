#pragma once

#include <cstddef>

#include "platform/error.h"

namespace platform::http {

// A byte stream read from the front, such as a request body or the body of an answer.
class ByteStream {
 public:
  virtual ~ByteStream() = default;

  // Reads up to n bytes into dst; 0 means the end of the stream.
  virtual Result<size_t> Read(char* dst, size_t n) = 0;

  // Puts the stream back to its first byte so that a resend carries the same bytes.
  virtual Result<void> Rewind() { return Fail("stream cannot be rewound"); }

  // Releases what the stream holds; reading afterwards is undefined. Safe to call twice.
  virtual void Close() {}
};

}  // namespace platform::http
