// The HTTP adapter against a real web server: what nginx answers for the head step, ranges,
// dates, redirects and a large file served from disk.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "guardedhttp/client.h"
#include "mig_worker/codes/tables.h"
#include "mig_worker/sources/gmt_time.h"
#include "mig_worker/sources/http_source.h"
#include "platform/http/transport.h"
#include "tests/fakes/nginx/nginx_peer.h"
#include "tests/mig_worker/sources/source_test_util.h"
#include "tests/mig_worker/worker_log_capture.h"

namespace worker {
namespace {

using testing::ReadAll;
using testing::WholeRead;

constexpr int64_t kModified = 1136214245;  // Mon, 02 Jan 2006 15:04:05 GMT
// The big file is large enough that a head step which downloaded the body would show in nginx's
// log of bytes sent.
constexpr size_t kPhotoSize = 100 * 1024;
constexpr size_t kBigSize = 32 << 20;

// Pseudo-random bytes, so a shifted or repeated range cannot pass for the right one.
std::string Pattern(size_t size) {
  // Each round shifts and xors a 64-bit state and copies it into the next 8 bytes. The min trims
  // the last copy, so sizes that are not a multiple of 8 still work.
  std::string out(size, '\0');
  uint64_t x = 0x9e3779b97f4a7c15ULL;
  for (size_t at = 0; at < size; at += sizeof x) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(out.data() + at, &x, std::min(sizeof x, size - at));
  }
  return out;
}

// Truncates, writes, then sets the access and modification times to kModified, so nginx reports a
// known modification time.
void WriteServedFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  const timeval times[2] = {{kModified, 0}, {kModified, 0}};
  EXPECT_EQ(::utimes(path.c_str(), times), 0) << path;
}

// Offsets are inclusive and contentLength is derived from them, so Part(4096, 8191) is 4096 bytes.
YotUploadInfo Part(int64_t first, int64_t last) {
  return YotUploadInfo{.uploadID = "up", .partNumber = 1, .rangeStart = first, .rangeEnd = last,
                       .contentLength = last - first + 1};
}

class NginxUrlSourceTest : public ::testing::Test {
 protected:
  // One nginx serves the whole suite. /moved.jpg redirects to the photo, /gone.jpg takes two hops
  // (301 and then 302), and /loop.jpg redirects to itself. The strings are static pointers so that
  // they outlive every test.
  static void SetUpTestSuite() {
    photo_ = new std::string(Pattern(kPhotoSize));
    big_ = new std::string(Pattern(kBigSize));
    nginx_ = new fakes::NginxPeer(
        "    location = /moved.jpg { return 302 /photo.jpg; }\n"
        "    location = /gone.jpg { return 301 /moved.jpg; }\n"
        "    location = /loop.jpg { return 302 /loop.jpg; }\n");
    WriteServedFile(nginx_->Root() / "photo.jpg", *photo_);
    WriteServedFile(nginx_->Root() / "big.bin", *big_);
    // Checked by each test: a failed suite set-up would count as skipped tests.
    if (auto started = nginx_->Start(); !started) startError_ = new std::string(started.error().Message());
  }
  static void TearDownTestSuite() {
    delete nginx_;
    delete big_;
    delete photo_;
    delete startError_;
  }

  void SetUp() override {
    // Fails each test with nginx's start error, if there was one, instead of running against a
    // server that is not there.
    ASSERT_EQ(startError_, nullptr) << *startError_;
    // The worker's shape: the guarded client over a shared transport, following redirects.
    client_ = guardedhttp::Client::FromHTTPClient(plain_);
    client_->SetMode(guardedhttp::Mode::Unlimit);
    client_->Prepare();
  }
  // Closes the connections the transport held for reuse before the test's transport and client are
  // destroyed.
  void TearDown() override { transport_.CloseIdleConnections(); }

  common::TaskInfo UrlTask(const std::string& path) const {
    common::TaskInfo task;
    task.SrcType = MigrateFromHTTPToYOT;
    // The object name drops the leading slash, and that is the form that appears in the not-found
    // message.
    task.SrcObjectName = path.substr(1);
    task.SrcObjectURL = nginx_->Url(path);
    return task;
  }

  // Records a non-fatal failure and returns null when the adapter cannot be built, so callers
  // check with ASSERT_NE.
  std::unique_ptr<DataSource> Open(common::TaskInfo& task) {
    auto source = NewHTTPDataSource(task, 7, *client_);
    EXPECT_TRUE(source.has_value()) << source.error().Message();
    return source ? std::move(*source) : nullptr;
  }

  // The bytes of one read request, or its error text.
  static std::string Read(const DataSource& source, const YotUploadInfo& info) {
    // Reads exactly Size() bytes in a loop and then appends whatever the stream still yields. A
    // body that is too long shows as extra bytes, and one that ends early reports how many bytes
    // arrived.
    auto body = source.getBodyStream(info);
    if (!body) return "error: " + body.error().Message();
    EXPECT_EQ(body->Size(), info.contentLength);
    std::string bytes(body->Size(), '\0');
    for (size_t got = 0; got < bytes.size();) {
      auto n = body->Stream()->Read(bytes.data() + got, bytes.size() - got);
      if (!n || *n == 0) return "short body: " + std::to_string(got);
      got += *n;
    }
    return bytes + ReadAll(*body->Stream());  // nothing more
  }

  // Waits for nginx to log the request line; it logs a request once the client is gone.
  static std::string LoggedLine(const std::string& requestLine) {
    // Polls the access log every 20 ms for up to 10 seconds. It returns the full line containing
    // requestLine, or an empty string if none appears.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
      const std::string log = nginx_->AccessLog();
      const size_t at = log.find(requestLine);
      if (at != std::string::npos) {
        const size_t begin = log.rfind('\n', at);
        const size_t start = begin == std::string::npos ? 0 : begin + 1;
        return log.substr(start, log.find('\n', at) - start);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return "";
  }

  static inline fakes::NginxPeer* nginx_ = nullptr;
  static inline std::string* photo_ = nullptr;
  static inline std::string* big_ = nullptr;
  static inline std::string* startError_ = nullptr;

  platform::http::Transport transport_;
  guardedhttp::PlainClient plain_{guardedhttp::ClientSettings{.transport = &transport_, .follow_redirects = true}};
  std::unique_ptr<guardedhttp::Client> client_;
};

TEST_F(NginxUrlSourceTest, HeadStepTakesLengthTypeAndModificationTimeOfTheFile) {
  common::TaskInfo task = UrlTask("/photo.jpg");
  auto source = Open(task);
  ASSERT_NE(source, nullptr);
  // The head step writes the served length back into task.ObjectSize.
  EXPECT_EQ(task.ObjectSize, static_cast<int64_t>(kPhotoSize));
  const SourceMeta meta = source->getMeta();
  EXPECT_EQ(meta.args->ContentLength, static_cast<int64_t>(kPhotoSize));
  EXPECT_EQ(meta.args->ContentType, "image/jpeg");
  // nginx sends no MD5 for a static file, so ContentMD5 stays empty.
  EXPECT_EQ(meta.args->ContentMD5, "");
  EXPECT_EQ(source->getLastModified(), "Mon, 02 Jan 2006 15:04:05 GMT");
  EXPECT_EQ(parseGMTToUnix(source->getLastModified()).value_or(0), kModified);

  common::TaskInfo missing = UrlTask("/missing.jpg");
  auto refused = NewHTTPDataSource(missing, 7, *client_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Message(), "source object: missing.jpg not exits");
}

TEST_F(NginxUrlSourceTest, RangedReadsGetExactlyTheirBytes) {
  common::TaskInfo task = UrlTask("/photo.jpg");
  auto source = Open(task);
  ASSERT_NE(source, nullptr);
  const int64_t last = kPhotoSize - 1;
  // The ranges cover the first byte alone, a prefix, a middle span, a span ending exactly on the
  // last byte, the last byte alone, and the whole file.
  for (const auto& [first, end] : std::vector<std::pair<int64_t, int64_t>>{
           {0, 0}, {0, 9999}, {10000, 65535}, {65536, last}, {last, last}, {0, last}}) {
    EXPECT_EQ(Read(*source, Part(first, end)), photo_->substr(first, end - first + 1)) << first << "-" << end;
  }
  EXPECT_EQ(Read(*source, WholeRead(kPhotoSize)), *photo_);
  // Looks for a log line carrying the request line and the range text that was sent.
  EXPECT_NE(LoggedLine("\"GET /photo.jpg HTTP/1.1\" \"bytes=10000-65535\""), "");
  // A range that starts past the end is an error answer, never bytes.
  EXPECT_EQ(Read(*source, Part(kPhotoSize, kPhotoSize + 9)), "error: http request error, status code: 416");
}

TEST_F(NginxUrlSourceTest, RedirectsAreFollowedForTheHeadStepAndEachRange) {
  // /gone.jpg needs two hops to reach the photo, and /moved.jpg needs one.
  for (const std::string path : {"/moved.jpg", "/gone.jpg"}) {
    SCOPED_TRACE(path);
    common::TaskInfo task = UrlTask(path);
    auto source = Open(task);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(task.ObjectSize, static_cast<int64_t>(kPhotoSize));
    EXPECT_EQ(source->getLastModified(), "Mon, 02 Jan 2006 15:04:05 GMT");
    EXPECT_EQ(Read(*source, Part(4096, 8191)), photo_->substr(4096, 4096));
  }
  // The range goes along to the redirect's target.
  EXPECT_NE(LoggedLine("\"GET /photo.jpg HTTP/1.1\" \"bytes=4096-8191\""), "");

  testing::WorkerLogCapture log;
  common::TaskInfo loop = UrlTask("/loop.jpg");
  auto refused = NewHTTPDataSource(loop, 7, *client_);
  ASSERT_FALSE(refused.has_value());
  // A redirect loop fails the head step, and the same error text is logged under logid 7.
  EXPECT_TRUE(log.Contains("[logid:7] Do http request error: " + refused.error().Message()));
}

TEST_F(NginxUrlSourceTest, LargeFileIsReadWholeAndInConcurrentPartsWithoutAHeadDownload) {
  common::TaskInfo task = UrlTask("/big.bin");
  auto source = Open(task);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(task.ObjectSize, static_cast<int64_t>(kBigSize));

  // There are 8 parts of 4 MiB. Reader r takes parts r and r+4, so four threads share one source
  // concurrently.
  constexpr int64_t kPart = 4 << 20;
  constexpr int kParts = kBigSize / kPart;
  std::vector<std::string> parts(kParts);
  std::vector<std::thread> readers;
  for (int reader = 0; reader < 4; ++reader) {
    readers.emplace_back([&, reader] {
      for (int i = reader; i < kParts; i += 4) parts[i] = Read(*source, Part(i * kPart, (i + 1) * kPart - 1));
    });
  }
  for (auto& r : readers) r.join();
  for (int i = 0; i < kParts; ++i) {
    EXPECT_TRUE(parts[i] == big_->substr(i * kPart, kPart)) << "part " << i << ": " << parts[i].substr(0, 80);
  }
  // The first part read dropped the head step's answer unread: nginx stopped well before the
  // end of the file.
  const std::string head = LoggedLine("\"GET /big.bin HTTP/1.1\" \"-\"");
  ASSERT_NE(head, "");
  // The field after the first space in the log line is parsed as a number and must stay below half
  // of the 32 MiB file.
  EXPECT_LT(std::stoll(head.substr(head.find(' ') + 1)), static_cast<long long>(kBigSize / 2)) << head;
  EXPECT_TRUE(Read(*source, WholeRead(kBigSize)) == *big_);
}

}  // namespace
}  // namespace worker
