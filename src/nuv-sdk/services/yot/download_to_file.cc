#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "nuv-sdk/services/yot/client.h"
#include "platform/sprintf.h"

namespace nuv::yot {
namespace {

platform::Error fileError(const char* op, const std::string& path) {
  return platform::Error(std::string(op) + " " + path + ": " + std::strerror(errno));
}

platform::Result<void> writeAll(int fd, const char* data, size_t n, const std::string& path) {
  while (n > 0) {
    const ssize_t written = ::write(fd, data, n);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return std::unexpected(fileError("write", path));
    data += written;
    n -= static_cast<size_t>(written);
  }
  return {};
}

// Copies the body into the file: exactly `length` bytes when the answer states a length (a
// body that ends sooner is an error), otherwise up to the end of the stream.
platform::Result<void> copyBody(platform::http::ByteStream& body, int64_t length, int fd,
                                const std::string& path) {
  std::array<char, 64 * 1024> buffer;
  int64_t copied = 0;
  while (length < 0 || copied < length) {
    size_t want = buffer.size();
    if (length >= 0) want = static_cast<size_t>(std::min<int64_t>(want, length - copied));
    auto got = body.Read(buffer.data(), want);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    if (auto written = writeAll(fd, buffer.data(), *got, path); !written) return written;
    copied += static_cast<int64_t>(*got);
  }
  if (length >= 0 && copied != length) {
    return platform::Fail(platform::Sprintf(
        "written content size does not match the response content: %d of %d bytes", copied, length));
  }
  return {};
}

}  // namespace

platform::Result<void> Client::BasicGetObjectToFile(const std::string& bucket,
                                                    const std::string& object,
                                                    const std::string& filePath) {
  auto result = BasicGetObject(bucket, object);
  if (!result) return std::unexpected(result.error());
  const int fd = ::open(filePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(fileError("open", filePath));

  const int64_t length = result->Answer->HttpResponse().ContentLength();
  auto copied = result->Body() ? copyBody(*result->Body(), length, fd, filePath)
                               : platform::Result<void>{};
  if (::close(fd) != 0 && copied) copied = std::unexpected(fileError("close", filePath));
  if (result->Body()) result->Body()->Close();
  if (!copied) ::unlink(filePath.c_str());
  return copied;
}

}  // namespace nuv::yot
