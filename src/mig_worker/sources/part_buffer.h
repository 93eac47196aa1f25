#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "nuv-sdk/nuv/body.h"
#include "platform/error.h"
#include "utils/crypto_util/md5.h"

namespace worker {

// One source read's bytes: a single buffer of fixed capacity filled in place and hashed
// (MD5) as the bytes arrive, then handed to a Body whose stream owns it. The stream rewinds
// for a resend and frees the buffer when closed.
class PartBuffer {
 public:
  // Fails when the memory or the hash cannot be had.
  static platform::Result<PartBuffer> Allocate(size_t capacity);

  char* writePtr() { return data_.get() + size_; }
  size_t room() const { return capacity_ - size_; }
  size_t size() const { return size_; }
  // Takes n bytes written at writePtr() into the buffer and the digest.
  void commit(size_t n);

  // The bytes with their Base64 MD5; the buffer is the Body's from then on.
  nuv::Body finish() &&;

 private:
  PartBuffer(std::unique_ptr<char[]> data, size_t capacity, crypto_util::Md5 md5)
      : data_(std::move(data)), capacity_(capacity), md5_(std::move(md5)) {}

  std::unique_ptr<char[]> data_;
  size_t capacity_ = 0;
  size_t size_ = 0;
  crypto_util::Md5 md5_;
};

}  // namespace worker
