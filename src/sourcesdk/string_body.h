#pragma once

#include <algorithm>
#include <string_view>

#include "platform/http/stream.h"

namespace sourcesdk {

// A request body over bytes the caller keeps alive, rewindable for a resend.
class StringBody : public platform::http::ByteStream {
 public:
  explicit StringBody(std::string_view data) : data_(data) {}
  platform::Result<size_t> Read(char* dst, size_t n) override {
    const size_t count = std::min(n, data_.size() - offset_);
    data_.copy(dst, count, offset_);
    offset_ += count;
    return count;
  }
  platform::Result<void> Rewind() override {
    offset_ = 0;
    return {};
  }

 private:
  std::string_view data_;
  size_t offset_ = 0;
};

}  // namespace sourcesdk
