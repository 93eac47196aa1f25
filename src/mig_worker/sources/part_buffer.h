#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "nuv-sdk/nuv/body.h"
#include "platform/error.h"
#include "utils/crypto_util/md5.h"

namespace worker {

// One source read's bytes: a single buffer of fixed capacity filled in place and hashed
// (MD5), then handed to a Body whose stream owns it. The stream rewinds for a resend and
// frees the buffer when closed.
class PartBuffer {
 public:
  // Fails when the memory cannot be had.
  [[nodiscard]] static platform::Result<PartBuffer> Allocate(size_t capacity);

  char* writePtr() { return data_.get() + size_; }
  size_t room() const { return capacity_ - size_; }
  size_t size() const { return size_; }
  // Takes n bytes written at writePtr() into the buffer.
  void commit(size_t n);

  // The bytes with their Base64 MD5; the buffer is the Body's from then on.
  nuv::Body finish() &&;

  // A read of at least this many bytes is hashed once it is whole, where reads that end at
  // the same time share the work (utils/crypto_util/md5_lanes.h): large reads are the
  // parts of multipart uploads, many at once. A smaller one is hashed as its bytes arrive,
  // while they are still in the cache.
  static constexpr size_t kHashedWholeBytes = size_t{4} << 20;

 private:
  PartBuffer(std::unique_ptr<char[]> data, size_t capacity) : data_(std::move(data)), capacity_(capacity) {}
  const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(data_.get()); }

  std::unique_ptr<char[]> data_;
  size_t capacity_ = 0;
  size_t size_ = 0;
  crypto_util::Md5State md5_;
  size_t hashed_ = 0;  // bytes in md5_, whole blocks
};

}  // namespace worker
