#include "mig_worker/sources/part_buffer.h"

#include <algorithm>
#include <array>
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
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> md5(EVP_MD_CTX_new());
  if (!md5 || EVP_DigestInit_ex(md5.get(), EVP_md5(), nullptr) != 1) return platform::Fail("cannot start MD5");
  return PartBuffer(std::move(data), capacity, std::move(md5));
}

void PartBuffer::commit(size_t n) {
  EVP_DigestUpdate(md5_.get(), data_.get() + size_, n);
  size_ += n;
}

nuv::Body PartBuffer::finish() && {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_len = 0;
  EVP_DigestFinal_ex(md5_.get(), digest.data(), &digest_len);
  std::array<unsigned char, 4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1> encoded{};
  const int encoded_len = EVP_EncodeBlock(encoded.data(), digest.data(), static_cast<int>(digest_len));
  const auto size = static_cast<int64_t>(size_);
  return nuv::Body(std::make_shared<OwnedBufferStream>(std::move(data_), size_), size,
                   std::string(reinterpret_cast<const char*>(encoded.data()), static_cast<size_t>(encoded_len)));
}

}  // namespace worker
