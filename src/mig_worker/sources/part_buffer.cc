/*
 * Fills one fixed buffer in place while hashing it, then turns it into a Body whose stream owns
 * those bytes. Callers write at writePtr(), commit() what they wrote, and call finish() once;
 * after that, the stream serves the bytes, rewinds them for a resend and frees them on Close.
 */
#include "mig_worker/sources/part_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "platform/http/stream.h"

namespace worker {

namespace {

class OwnedBufferStream final : public platform::http::ByteStream {
 public:
  OwnedBufferStream(std::unique_ptr<char[]> data, size_t size) : data_(std::move(data)), size_(size) {}

  platform::Result<size_t> Read(char* dst, size_t n) override {
    if (!data_) return platform::Fail("read on a released body");
    // Clamps n to the bytes left, so a read at the end returns 0.
    n = std::min(n, size_ - pos_);
    std::memcpy(dst, data_.get() + pos_, n);
    pos_ += n;
    return n;
  }
  platform::Result<void> Rewind() override {
    if (!data_) return platform::Fail("rewind of a released body");
    pos_ = 0;
    return {};
  }
  // Frees the buffer; any Read or Rewind after this fails.
  void Close() override { data_.reset(); }

 private:
  std::unique_ptr<char[]> data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace

platform::Result<PartBuffer> PartBuffer::Allocate(size_t capacity) {
  // A capacity of 0 still allocates one byte, while capacity_ stays 0 so room() is 0.
  std::unique_ptr<char[]> data(new (std::nothrow) char[std::max<size_t>(capacity, 1)]);
  if (!data) return platform::Fail("cannot allocate " + std::to_string(capacity) + " bytes");
  auto md5 = crypto_util::Md5::Start();
  if (!md5) return platform::Fail(md5.error());
  return PartBuffer(std::move(data), capacity, std::move(*md5));
}

void PartBuffer::commit(size_t n) {
  // Hashes the new bytes at the old end before size_ moves past them.
  md5_.Update(data_.get() + size_, n);
  size_ += n;
}

nuv::Body PartBuffer::finish() && {
  const auto size = static_cast<int64_t>(size_);
  return nuv::Body(std::make_shared<OwnedBufferStream>(std::move(data_), size_), size,
                   crypto_util::Md5Base64(std::move(md5_).Finish()));
}

}  // namespace worker
