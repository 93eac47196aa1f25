#include "utils/staged_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <random>
#include <utility>

#include "platform/errno_error.h"
#include "platform/sprintf.h"

namespace utils {

namespace {

// The longest file name the directory takes.
size_t NameMax(const std::filesystem::path& dir) {
  const long limit = ::pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<size_t>(limit) : NAME_MAX;
}

// The longest prefix of `name` of at most `size` bytes that does not split a UTF-8 sequence.
size_t Utf8Prefix(const std::string& name, size_t size) {
  if (size >= name.size()) return name.size();
  while (size > 0 && (static_cast<unsigned char>(name[size]) & 0xC0) == 0x80) --size;
  return size;
}

// A name no other transfer picks: a hidden sibling of the target with a random suffix. The
// target's name is cut short where the whole would not fit, so that the staging name fits
// whenever the target's does.
std::string StagingName(const std::filesystem::path& target) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  const std::filesystem::path dir = target.parent_path();
  const std::string suffix = platform::Sprintf(".%016x.tmp", random());
  std::string name = target.filename().string();
  const size_t limit = NameMax(dir);
  const size_t room = limit > suffix.size() + 1 ? limit - suffix.size() - 1 : 0;
  name.resize(Utf8Prefix(name, room));
  return (dir / ("." + name + suffix)).string();
}

}  // namespace

platform::Result<StagedFile> StagedFile::Create(const std::string& target, mode_t newMode) {
  struct stat existing {};
  const bool keepMode = ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  for (int tries = 0;; ++tries) {
    std::string path = StagingName(target);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, newMode);
    if (fd >= 0) {
      StagedFile staged(target, std::move(path), fd);
      // Replacing a file must not change who may read it.
      if (keepMode && ::fchmod(fd, existing.st_mode & 07777) != 0) {
        return platform::Fail(platform::ErrnoError("chmod " + staged.path(), errno));
      }
      return staged;
    }
    if (errno != EEXIST || tries == 8) return platform::Fail(platform::ErrnoError("open " + path, errno));
  }
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : target_(std::move(other.target_)),
      path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      committed_(std::exchange(other.committed_, true)) {}

StagedFile::~StagedFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) ::unlink(path_.c_str());
}

platform::Result<void> StagedFile::Commit() {
  if (::fsync(fd_) != 0) return platform::Fail(platform::ErrnoError("sync " + path_, errno));
  const int closed = ::close(std::exchange(fd_, -1));
  if (closed != 0) return platform::Fail(platform::ErrnoError("close " + path_, errno));
  if (std::rename(path_.c_str(), target_.c_str()) != 0) {
    return platform::Fail(platform::ErrnoError("rename " + path_ + " " + target_, errno));
  }
  committed_ = true;
  return {};
}

}  // namespace utils
