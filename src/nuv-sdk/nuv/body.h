#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/http/stream.h"

namespace nuv {

// A request body: its stream, its size and the Base64 MD5 of its bytes. Every stream a
// constructor makes can be rewound, so a retry sends the same bytes again.
class Body {
 public:
  Body() = default;
  Body(std::shared_ptr<platform::http::ByteStream> stream, int64_t size, std::string contentMD5)
      : stream_(std::move(stream)), size_(size), content_md5_(std::move(contentMD5)) {}

  const std::shared_ptr<platform::http::ByteStream>& Stream() const { return stream_; }
  void SetStream(std::shared_ptr<platform::http::ByteStream> stream) { stream_ = std::move(stream); }
  int64_t Size() const { return size_; }
  const std::string& ContentMD5() const { return content_md5_; }

 private:
  std::shared_ptr<platform::http::ByteStream> stream_;
  int64_t size_ = 0;
  std::string content_md5_;
};

platform::Result<Body> NewBodyFromBytes(std::string bytes);
platform::Result<Body> NewBodyFromString(std::string text);
// The stream is the open file: closing it closes the file.
platform::Result<Body> NewBodyFromFile(const std::string& path);
// Bytes offset .. offset+size-1 of an open file read by position; the file stays the caller's.
platform::Result<Body> NewBodyFromSectionFile(int fd, int64_t offset, int64_t size);
// Copies size bytes of reader into memory (to its end when size < 0).
platform::Result<Body> NewBodyFromSizedReader(platform::http::ByteStream& reader, int64_t size);

// A stream over bytes that outlive it (closing does nothing).
std::shared_ptr<platform::http::ByteStream> NewBytesStream(std::string_view bytes);

}  // namespace nuv
