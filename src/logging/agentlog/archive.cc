/*
 * Compresses a rotated log backup into a single-entry gzip tar with libarchive, streaming its
 * bytes through a fixed buffer. Small RAII helpers undo partial work on every early return.
 * UniqueFd closes descriptors, ArchiveFree and EntryFree release libarchive objects, and
 * IncompleteArchive unlinks the output unless it is marked complete. The steps must run in order:
 * open the output, configure the writer, write the header, copy the data, close the writer, close
 * the file, and only then remove the backup.
 */
#include "logging/agentlog/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <utility>

#include "platform/errno_error.h"
#include "platform/sprintf.h"

namespace agentlog::logcore {
namespace {

constexpr std::size_t kCopyBufferSize = 64 * 1024;

std::unexpected<platform::Error> Failed(std::string_view step) {
  // Each message carries the step's error after "Compress file: " and ends in a newline.
  return platform::Fail(platform::Sprintf("Compress file: %s\n", step));
}

std::string ArchiveText(std::string_view step, archive* writer) {
  // libarchive may have no error text; a fixed fallback keeps the message from being empty.
  const char* text = archive_error_string(writer);
  return std::string(step) + ": " + (text != nullptr ? text : "unknown archive error");
}

// Closes the descriptor on every way out that does not close it itself.
class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now, reporting the error that a late write may leave.
  bool Close() { return ::close(std::exchange(fd_, -1)) == 0; }

 private:
  int fd_;
};

struct ArchiveFree {
  void operator()(archive* writer) const { archive_write_free(writer); }
};
struct EntryFree {
  void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};

// Removes the archive unless it was completed.
class IncompleteArchive {
 public:
  explicit IncompleteArchive(std::string path) : path_(std::move(path)) {}
  ~IncompleteArchive() {
    // In compressArchiveFile this object is declared after `out` and before `writer`. On an early
    // return the writer is freed first, then the file is unlinked, then its descriptor is closed;
    // POSIX allows unlinking an open file.
    if (!complete_) ::unlink(path_.c_str());
  }
  void Complete() { complete_ = true; }

 private:
  std::string path_;
  bool complete_ = false;
};

// Copies the backup's bytes into the open entry of `writer`.
platform::Result<void> CopyContent(const std::string& name, archive* writer) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Failed(platform::ErrnoError("open " + name, errno).Message());
  const UniqueFd backup(fd);
  std::array<char, kCopyBufferSize> buffer;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // A read of 0 bytes is end of file, which completes the copy.
    if (n == 0) return {};
    if (n < 0) {
      // An interrupted read is retried rather than reported.
      if (errno == EINTR) continue;
      return Failed(platform::ErrnoError("read " + name, errno).Message());
    }
    // A short write counts as a failure just like an error return.
    if (archive_write_data(writer, buffer.data(), static_cast<std::size_t>(n)) != n) {
      return Failed(ArchiveText("write", writer));
    }
  }
}

}  // namespace

// The backup goes only after the archive has been closed: closing writes the last blocks
// and the gzip trailer, and a failure there must not cost the period's only copy.
platform::Result<void> compressArchiveFile(const std::string& name) {
  const std::string archiveName = name + ".tar.gz";
  // O_TRUNC overwrites any archive left by an earlier attempt, and the 0666 mode is still narrowed
  // by the umask.
  const int fd = ::open(archiveName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Failed(platform::ErrnoError("open " + archiveName, errno).Message());
  UniqueFd out(fd);
  IncompleteArchive incomplete(archiveName);

  const std::unique_ptr<archive, ArchiveFree> writer(archive_write_new());
  if (!writer) return Failed("archive_write_new: out of memory");
  if (archive_write_add_filter_gzip(writer.get()) != ARCHIVE_OK ||
      archive_write_set_format_pax_restricted(writer.get()) != ARCHIVE_OK ||
      archive_write_open_fd(writer.get(), fd) != ARCHIVE_OK) {
    return Failed(ArchiveText("open", writer.get()));
  }

  // A stat failure here comes after the archive was created, so IncompleteArchive removes the
  // empty archive.
  struct stat status {};
  if (::stat(name.c_str(), &status) != 0) return Failed(platform::ErrnoError("stat " + name, errno).Message());
  const std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
  // Only the base name is stored, so extraction recreates the file without its directories.
  const std::string entryName = std::filesystem::path(name).filename().string();
  archive_entry_set_pathname(entry.get(), entryName.c_str());
  archive_entry_set_size(entry.get(), status.st_size);
  archive_entry_set_mode(entry.get(), status.st_mode);
  // Mode and mtime are copied from the backup so that extraction restores them.
  archive_entry_set_mtime(entry.get(), status.st_mtim.tv_sec, status.st_mtim.tv_nsec);
  if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK) {
    return Failed(ArchiveText("write header", writer.get()));
  }
  if (auto copied = CopyContent(name, writer.get()); !copied) return copied;

  // Closing writes the last tar blocks and the gzip trailer; without this step the archive is
  // truncated.
  if (archive_write_close(writer.get()) != ARCHIVE_OK) {
    return Failed(ArchiveText("close", writer.get()));
  }
  // close() can report a delayed write error, so its result decides whether the archive counts as
  // complete.
  if (!out.Close()) {
    return Failed(platform::ErrnoError("close " + archiveName, errno).Message());
  }
  // The archive is marked complete before the unlink, so if removing the backup fails, both files
  // stay.
  incomplete.Complete();
  if (::unlink(name.c_str()) != 0) return Failed(platform::ErrnoError("remove " + name, errno).Message());
  return {};
}

}  // namespace agentlog::logcore
