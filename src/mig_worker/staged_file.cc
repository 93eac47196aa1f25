/*
 * Writes a file under a hidden, randomly named sibling of its target and moves it into place only
 * on Commit. Create opens the staging file exclusively. Commit syncs the file, closes it and
 * renames it onto the target. The destructor closes any descriptor still open and unlinks the
 * staging file unless a commit succeeded. A moved-from StagedFile holds descriptor -1 and counts
 * as committed, so its destructor does nothing.
 */
#include "mig_worker/staged_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <utility>

#include "platform/sprintf.h"

namespace worker {

namespace {

std::string ErrnoText(int err) { return std::strerror(err); }

// A name no other transfer picks: a hidden sibling of the target with a random suffix.
std::string StagingName(const std::filesystem::path& target) {
  // Each thread has its own generator, seeded once, so threads neither share nor lock it.
  thread_local std::mt19937_64 random{std::random_device{}()};
  const std::filesystem::path dir = target.parent_path();
  const std::string name = "." + target.filename().string() + platform::Sprintf(".%016x.tmp", random());
  return (dir / name).string();
}

}  // namespace

platform::Result<StagedFile> StagedFile::Create(const std::string& target) {
  for (int tries = 0;; ++tries) {
    std::string path = StagingName(target);
    // With O_EXCL the open fails with EEXIST when the name is already taken, instead of opening a
    // file another transfer is writing.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return StagedFile(target, std::move(path), fd);
    // A name clash retries with a fresh name, up to nine opens in all (tries 0 to 8); any other
    // error fails at once.
    if (errno != EEXIST || tries == 8) return platform::Fail("open " + path + ": " + ErrnoText(errno));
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
  if (::fsync(fd_) != 0) return platform::Fail("sync " + path_ + ": " + ErrnoText(errno));
  const int closed = ::close(std::exchange(fd_, -1));
  if (closed != 0) return platform::Fail("close " + path_ + ": " + ErrnoText(errno));
  if (std::rename(path_.c_str(), target_.c_str()) != 0) {
    return platform::Fail("rename " + path_ + " " + target_ + ": " + ErrnoText(errno));
  }
  // This is set only after a successful rename, so if any step above fails, the destructor still
  // removes the staging file.
  committed_ = true;
  return {};
}

}  // namespace worker
