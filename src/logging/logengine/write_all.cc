#include "logging/logengine/write_all.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace logengine {
namespace {

// Cuts the `written` bytes just written off the end of a regular file again; errno is kept.
void TakeBack(int fd, std::size_t written) {
  const int error = errno;
  struct stat status {};
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    if (end >= static_cast<off_t>(written)) {
      const off_t start = end - static_cast<off_t>(written);
      if (::ftruncate(fd, start) == 0) (void)::lseek(fd, start, SEEK_SET);
    }
  }
  errno = error;
}

}  // namespace

bool WriteAll(int fd, std::string_view text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (written > 0) TakeBack(fd, written);
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace logengine
