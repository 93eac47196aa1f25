/*
 * Tests downloadFile2Local, which fetches a URL into a local file and returns the number of bytes
 * written. The success case runs against a local HTTP server. It checks that an older, longer file
 * is replaced, that the file gets 0644 permissions, that a redirect is followed, that an empty
 * body gives a zero-length file, and that no idle connection is left. The failure cases use a raw
 * socket server to send a 404, a body without a length, a short body, and stalls. Each must fail
 * in under five seconds and leave neither the target file nor its ".part" file behind.
 */
#include "agent/slice_download.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/fakes/temp_dir/temp_dir.h"
#include "tests/platform/http/local_server.h"

namespace agent {
namespace {

using namespace std::chrono_literals;

// Reading in binary mode keeps any "\r" bytes, so the comparisons are byte for byte.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class SliceDownload : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) { return dir_.File(name); }
  fakes::TempDir dir_;
  // All downloads in a test share this one transport. The short 300ms it is built with is what
  // lets the stalling cases below give up well inside their 5s limit.
  platform::http::Transport client_{SliceDownloadOptions(300ms)};
};

TEST_F(SliceDownload, WritesTheBodyAndReturnsItsLength) {
  testing_http::LocalServer server;
  server.server().Get("/slice", [](const httplib::Request&, httplib::Response& res) {
    // The body is 12 bytes (two lines of 6), which is the length expected at the first download.
    res.set_content("a S 1\nb S 2\n", "text/plain");
  });
  server.server().Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); });
  server.server().Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/slice"); });
  server.Start();
  const std::string path = Path("downloaded_slice");
  // The old content is longer than the new body, so if the download did not truncate the file,
  // leftover bytes would make the Slurp comparison fail.
  std::ofstream(path) << "old content that is longer";
  EXPECT_EQ(downloadFile2Local(client_, server.Url("/slice"), path).value(), 12);
  EXPECT_EQ(Slurp(path), "a S 1\nb S 2\n");
  // Masking with perms::all compares only the permission bits: owner read/write, group read,
  // others read.
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  // The same 12 bytes arrive through the redirect to /slice.
  EXPECT_EQ(downloadFile2Local(client_, server.Url("/moved"), Path("moved_slice")).value(), 12);
  // An empty body is a success of size 0, and the file is still created.
  EXPECT_EQ(downloadFile2Local(client_, server.Url("/empty"), Path("empty_slice")).value(), 0);
  EXPECT_EQ(std::filesystem::file_size(Path("empty_slice")), 0u);
  EXPECT_EQ(client_.IdleConnectionCount(), 0);
}

TEST_F(SliceDownload, RefusedAndIncompleteAnswersFail) {
  // The handler writes replies by hand on the raw descriptor, so it can send answers that a normal
  // server would not produce.
  testing_http::RawServer server([](int fd) {
    const std::string head = testing_http::ReadRequestHead(fd);
    if (head.find("/missing") != std::string::npos) {
      testing_http::WriteAll(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    } else if (head.find("/unsized") != std::string::npos) {
      // This reply has no Content-Length and ends when the connection closes; the expected message
      // shows the download treats that as a size mismatch.
      testing_http::WriteAll(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\na S 1\n");
    } else if (head.find("/short") != std::string::npos) {
      // This reply promises 100 bytes, sends 6, then closes.
      testing_http::WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\na S 1\n");
    } else {
      // Stalls: before the head, or after the head and a few bytes, until the client gives up.
      if (head.find("/silent") == std::string::npos) {
        testing_http::WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc");
      }
      char byte;
      // The handler keeps reading until the peer closes, so only the client's own timeout can end
      // these cases.
      while (recv(fd, &byte, 1, 0) > 0) {
      }
    }
  });
  // An empty message means only the failure is checked, not its text.
  const std::pair<const char*, const char*> cases[] = {
      {"/missing", "download task list file failed, status: 404 Not Found, statusCode: 404"},
      {"/unsized", "written content size does not match the response content"},
      {"/short", ""},
      {"/stall", ""},
      {"/silent", ""},
  };
  for (const auto& [target, message] : cases) {
    SCOPED_TRACE(target);
    // Each case starts with no file at the target, so the checks at the end test what this
    // download left behind.
    std::filesystem::remove(Path("failed_slice"));
    const auto started = std::chrono::steady_clock::now();
    const auto size = downloadFile2Local(client_, server.Url(target), Path("failed_slice"));
    ASSERT_FALSE(size.has_value());
    if (*message != '\0') {
      EXPECT_EQ(size.error().Message(), message);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    // Nothing that the next pass, or the next process, could take for the slice.
    EXPECT_FALSE(std::filesystem::exists(Path("failed_slice")));
    EXPECT_FALSE(std::filesystem::exists(Path("failed_slice.part")));
  }
}

TEST(SliceDownloadClient, SettingsOfTheDefaultClient) {
  // The default client uses no keep-alive, a 2s connect limit, a 60s no-progress limit, and
  // ignores proxy settings from the environment.
  const auto& options = DefaultHTTPClient().Options();
  EXPECT_FALSE(options.keep_alive);
  EXPECT_EQ(options.connect_timeout, 2s);
  EXPECT_EQ(options.no_progress_timeout, 60s);
  EXPECT_FALSE(options.proxy_from_environment);
}

}  // namespace
}  // namespace agent
