#include "nuv-sdk/services/yot/local_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "nuv-sdk/util/uuid.h"
#include "platform/sprintf.h"

namespace nuv::yot {

namespace {

platform::Result<void> pwriteAll(int fd, const char* data, size_t n, int64_t offset, const std::string& path) {
  while (n > 0) {
    const ssize_t written = ::pwrite(fd, data, n, offset);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return std::unexpected(fileError("write", path));
    data += written;
    offset += written;
    n -= static_cast<size_t>(written);
  }
  return {};
}

// "." + the target's name + "." + tag: cut to NAME_MAX bytes by shortening the target's name.
std::string stagingName(const std::string& name, const std::string& tag) {
  const size_t room = NAME_MAX - tag.size() - 2;
  return "." + name.substr(0, room) + "." + tag;
}

}  // namespace

platform::Result<std::unique_ptr<StagedFile>> StagedFile::Create(const std::string& target) {
  const std::filesystem::path path(target);
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  mode_t mode = 0644;
  if (struct stat st {}; ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  for (int attempt = 0;; ++attempt) {
    const std::string tag = util::NewUUID().substr(0, 8) + ".part";
    const std::string staged = (dir / stagingName(path.filename().string(), tag)).string();
    const int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EEXIST && attempt < 8) continue;
    if (fd < 0) return std::unexpected(fileError("open", target));
    if (mode != 0644) static_cast<void>(::fchmod(fd, mode));
    return std::unique_ptr<StagedFile>(new StagedFile(target, staged, fd));
  }
}

StagedFile::~StagedFile() {
  if (committed_) return;
  static_cast<void>(file_.Close());
  ::unlink(path_.c_str());
}

platform::Result<void> StagedFile::Commit() {
  // On disk before the rename, so that a crash cannot leave the target empty.
  if (::fsync(file_.fd()) != 0) return std::unexpected(fileError("sync", path_));
  if (auto closed = file_.Close(path_); !closed) return closed;
  if (::rename(path_.c_str(), target_.c_str()) != 0) return std::unexpected(fileError("rename", target_));
  committed_ = true;
  return {};
}

platform::Result<void> LocalFile::Close(const std::string& path) {
  if (fd_ < 0) return {};
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return std::unexpected(fileError("close", path));
  return {};
}

platform::Result<int64_t> openForReading(const std::string& path, LocalFile& file) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fileError("open", path));
  file.Reset(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(fileError("stat", path));
  return static_cast<int64_t>(st.st_size);
}

platform::Error fileError(const char* op, const std::string& path) {
  return platform::Error(std::string(op) + " " + path + ": " + std::strerror(errno));
}

platform::Result<void> writeBodyAt(platform::http::ByteStream& body, int64_t length, int fd, int64_t offset,
                                   const std::string& path) {
  std::array<char, 64 * 1024> buffer;
  int64_t copied = 0;
  while (length < 0 || copied < length) {
    size_t want = buffer.size();
    if (length >= 0) want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(want), length - copied));
    auto got = body.Read(buffer.data(), want);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    if (auto written = pwriteAll(fd, buffer.data(), *got, offset + copied, path); !written) return written;
    copied += static_cast<int64_t>(*got);
  }
  if (length >= 0 && copied != length) {
    return platform::Fail(platform::Sprintf(
        "written content size does not match the response content: %d of %d bytes", copied, length));
  }
  return {};
}

}  // namespace nuv::yot
