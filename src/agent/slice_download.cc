/*
 * Downloads an object-list slice over HTTP into a local file. downloadFile2Local sends a GET that
 * follows redirects, checks the status, and streams the body through copyBody into a file beside
 * the slice named with kPartialSuffix. Only when exactly Content-Length bytes have arrived is that
 * file renamed onto the slice path. OutputFile owns the descriptor being written, and the optional
 * stop flag is polled before each read.
 */
#include "agent/slice_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "agent/slice_file.h"
#include "platform/errno_error.h"
#include "platform/sprintf.h"
#include "utils/file_util.h"

namespace agent {
namespace {

// Closes the descriptor on every path.
class OutputFile {
 public:
  explicit OutputFile(int fd) : fd_(fd) {}
  ~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // write may store fewer bytes than asked, or be interrupted before storing any, so the loop
  // resumes from what was written until all n bytes are out.
  platform::Result<void> Write(const char* data, size_t n) {
    while (n > 0) {
      const ssize_t written = ::write(fd_, data, n);
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) return platform::Fail(platform::ErrnoError("write", errno));
      data += written;
      n -= static_cast<size_t>(written);
    }
    return {};
  }

 private:
  int fd_;
};

// Copies exactly the announced length of the body into a new file at path.
platform::Error Stopped() { return platform::Error("download stopped"); }

bool IsSet(const std::atomic<bool>* stop) { return stop != nullptr && stop->load(); }

platform::Result<int64_t> copyBody(platform::http::Response& response, const std::string& path,
                                   const std::atomic<bool>* stop) {
  // O_TRUNC makes a retry start from an empty file instead of appending to an earlier attempt's
  // bytes.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return platform::Fail(platform::ErrnoError("open " + path, errno));
  OutputFile file(fd);
  const int64_t expected = response.content_length;
  // With a length of 0 the loop is skipped and an empty file results. A negative length also skips
  // the loop, then fails the size check because 0 bytes were copied.
  if (expected > 0 && !response.body) return platform::Fail("unexpected EOF");
  int64_t copied = 0;
  char buffer[32 * 1024];
  while (copied < expected) {
    if (IsSet(stop)) return platform::Fail(Stopped());
    // Never asks past the announced length: for 70000 bytes the reads ask at most 32768, 32768,
    // then 4464.
    const size_t want = static_cast<size_t>(std::min<int64_t>(expected - copied, sizeof buffer));
    auto n = response.body->Read(buffer, want);
    if (!n) return platform::Fail(n.error());
    // A stream that ends before the announced length is an error, not a short slice.
    if (*n == 0) return platform::Fail("unexpected EOF");
    if (auto written = file.Write(buffer, *n); !written) return platform::Fail(written.error());
    copied += static_cast<int64_t>(*n);
  }
  if (copied != expected) return platform::Fail("written content size does not match the response content");
  return expected;
}

}  // namespace

platform::http::TransportOptions SliceDownloadOptions(std::chrono::milliseconds stall_limit) {
  platform::http::TransportOptions options;
  options.keep_alive = false;
  options.connect_timeout = std::chrono::seconds(2);
  options.no_progress_timeout = stall_limit;
  options.proxy_from_environment = false;
  return options;
}

platform::http::Transport& DefaultHTTPClient() {
  // The function-local static is built once, even when several threads make the first call
  // together.
  static auto* client = new platform::http::Transport(SliceDownloadOptions());
  return *client;
}

platform::Result<int64_t> downloadFile2Local(platform::http::Transport& client, const std::string& url,
                                             const std::string& path, const std::atomic<bool>* stop) {
  platform::http::Request request;
  request.method = "GET";
  request.url = url;
  request.follow_redirects = true;
  auto response = client.RoundTrip(request);
  if (!response) return platform::Fail(response.error());
  // Checked once the answer's headers are in, so a stop raised during the request skips the body.
  if (IsSet(stop)) return platform::Fail(Stopped());
  if (response->status_code != 200) {
    return platform::Fail(platform::Sprintf("download task list file failed, status: %s, statusCode: %d",
                                            response->status_text, response->status_code));
  }
  // The body goes to a file beside the slice and takes the slice's name only when complete:
  // a download cut short, by the process being killed too, must not leave a file that the
  // next process takes for the slice (an empty one would read as a slice without objects).
  const std::string partial = path + kPartialSuffix;
  // parent_path is empty for a bare file name, which is then created in the working directory.
  const std::string folder = std::filesystem::path(path).parent_path().string();
  if (!folder.empty()) {
    if (auto made = utils::MakeDirectories(folder); !made) return platform::Fail(made.error());
  }
  auto copied = copyBody(*response, partial, stop);
  if (!copied) {
    ::unlink(partial.c_str());
    return platform::Fail(copied.error());
  }
  // The partial file sits in the slice's own folder, so rename stays on one file system and swaps
  // the complete file in as one step, replacing any older file at path.
  if (::rename(partial.c_str(), path.c_str()) != 0) {
    platform::Error failed = platform::ErrnoError("rename " + partial, errno);
    ::unlink(partial.c_str());
    return platform::Fail(std::move(failed));
  }
  return *copied;
}

}  // namespace agent
