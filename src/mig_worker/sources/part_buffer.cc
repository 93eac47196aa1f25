#include "mig_worker/sources/part_buffer.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string>

#include "platform/http/stream.h"
#include "utils/crypto_util/md5_lanes.h"

namespace worker {

namespace {

class OwnedBufferStream final : public platform::http::ByteStream {
 public:
  OwnedBufferStream(std::unique_ptr<char[]> data, size_t size) : data_(std::move(data)), size_(size) {}

  platform::Result<size_t> Read(char* dst, size_t n) override {
    if (!data_) return platform::Fail("read on a released body");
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
  void Close() override { data_.reset(); }

 private:
  std::unique_ptr<char[]> data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace

platform::Result<PartBuffer> PartBuffer::Allocate(size_t capacity) {
  std::unique_ptr<char[]> data(new (std::nothrow) char[std::max<size_t>(capacity, 1)]);
  if (!data) return platform::Fail("cannot allocate " + std::to_string(capacity) + " bytes");
  return PartBuffer(std::move(data), capacity);
}

void PartBuffer::commit(size_t n) {
  size_ += n;
  if (capacity_ >= kHashedWholeBytes) return;
  const size_t blocks = (size_ - hashed_) / crypto_util::kMd5BlockBytes;
  crypto_util::Md5Blocks(md5_, bytes() + hashed_, blocks);
  hashed_ += blocks * crypto_util::kMd5BlockBytes;
}

nuv::Body PartBuffer::finish() && {
  const size_t blocks = (size_ - hashed_) / crypto_util::kMd5BlockBytes;
  md5_ = crypto_util::Md5Lanes::Shared().Hash(md5_, bytes() + hashed_, blocks);
  hashed_ += blocks * crypto_util::kMd5BlockBytes;
  const crypto_util::Md5Digest digest = crypto_util::Md5Finish(md5_, bytes() + hashed_, size_);
  std::array<unsigned char, 4 * ((sizeof digest + 2) / 3) + 1> encoded{};
  const int encoded_len = EVP_EncodeBlock(encoded.data(), digest.data(), static_cast<int>(digest.size()));
  const auto size = static_cast<int64_t>(size_);
  return nuv::Body(std::make_shared<OwnedBufferStream>(std::move(data_), size_), size,
                   std::string(reinterpret_cast<const char*>(encoded.data()), static_cast<size_t>(encoded_len)));
}

}  // namespace worker
