/*
 * Tests the client's multipart helpers, UploadSuperFile, ParallelUpload, ParallelCopy and
 * DownloadSuperFile, against the fixture's fake store. Data is a position-dependent byte pattern
 * written to a per-test temporary directory, so a part placed wrongly changes the result. After
 * each call the tests filter the store's recorded requests into parts, completions or ranged GETs
 * and check their counts, sizes, headers and the upload's final status. Faults added to the store
 * fail, delay or cut chosen requests to drive the abort and cleanup paths. The client's
 * MultipartSize and MaxParallel set the part size and concurrency each expectation assumes.
 */
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <set>
#include <sstream>

#include "nuv-sdk/auth/credentials.h"
#include "nuv-sdk/nuv/retry_policy.h"
#include "nuv-sdk/services/yot/client.h"
#include "tests/fakes/temp_dir/temp_dir.h"
#include "tests/nuv-sdk/services/yot/yot_fixture.h"

namespace nuv::yot {
namespace {

using fakes::Fault;
using fakes::RecordedRequest;
using fakes::UploadStatus;

// Part sizes and file sizes in these tests are multiples of this, plus small remainders.
constexpr int64_t MiB = 1048576;

// Bytes that differ from part to part, so a part in the wrong place shows.
std::string Pattern(int64_t size) {
  // 131*i alone repeats every 256 bytes, and 1 MiB is a multiple of 256, so every part would be
  // identical. The i/4093 term shifts the sequence every 4093 bytes so that parts differ.
  std::string out(static_cast<size_t>(size), '\0');
  for (int64_t i = 0; i < size; ++i) out[static_cast<size_t>(i)] = static_cast<char>((i * 131 + i / 4093) & 0xff);
  return out;
}

// Reads the whole file as binary. A missing file yields an empty string, which the failure tests
// use for "no file".
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Keeps the requests the predicate accepts, in recorded order.
std::vector<RecordedRequest> Matching(const std::vector<RecordedRequest>& requests,
                                      const std::function<bool(const RecordedRequest&)>& keep) {
  std::vector<RecordedRequest> out;
  for (const auto& r : requests) {
    if (keep(r)) out.push_back(r);
  }
  return out;
}

fakes::StoredObject Object(std::string data) {
  fakes::StoredObject object;
  object.data = std::make_shared<const std::string>(std::move(data));
  return object;
}

// A part upload is a PUT carrying partNumber, and a completion is a POST carrying uploadId.
bool IsPart(const RecordedRequest& r) { return r.method == "PUT" && r.HasParam("partNumber"); }
bool IsComplete(const RecordedRequest& r) { return r.method == "POST" && r.HasParam("uploadId"); }

class BulkTransferTest : public YotStoreTest {
 protected:
  fakes::TempDir dir_;
};

// Each case is refused with the same message: a file one byte under 102400, a part size one byte
// under it, or an empty file. Nothing is sent for any of them.
TEST_F(BulkTransferTest, UploadSuperFileRefusesSmallFilesAndPartSizes) {
  const struct {
    int64_t file_size, multipart_size;
  } cases[] = {{102399, DEFAULT_MULTIPART_SIZE}, {102400, 102399}, {0, DEFAULT_MULTIPART_SIZE}};
  for (const auto& c : cases) {
    client_->MultipartSize = c.multipart_size;
    auto uploaded = client_->UploadSuperFile("b", "k", dir_.Write("small", Pattern(c.file_size)), "");
    ASSERT_FALSE(uploaded);
    EXPECT_TRUE(uploaded.error().IsClientError());
    EXPECT_EQ(uploaded.error().Message(), "multipart size should not be less than 1MB");
  }
  EXPECT_TRUE(store_.Requests().empty());
  // A file that does not exist also fails; the kind of error is not checked.
  EXPECT_FALSE(client_->UploadSuperFile("b", "k", dir_.File("missing"), ""));
}

TEST_F(BulkTransferTest, UploadSuperFileOfTheSmallestSizeIsOnePart) {
  // A file exactly one part long takes three requests: initiate, one part and complete.
  client_->MultipartSize = 102400;
  const std::string content = Pattern(102400);
  ASSERT_TRUE(client_->UploadSuperFile("b", "small", dir_.Write("f", content), "COLD"));
  const auto requests = store_.Requests();
  ASSERT_EQ(requests.size(), 3u);  // initiate, one part, complete
  EXPECT_EQ(requests[0].Header("x-nuv-storage-class"), "COLD");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(requests[1].body_size, 102400);
  const auto stored = store_.GetObject("b", "small");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->data.str(), content);
  EXPECT_EQ(stored->storage_class, "COLD");
}

// Both file uploads cut the file into aligned parts, send them at most MaxParallel at a
// time and complete with every part in order.
TEST_F(BulkTransferTest, FileUploadsSendEveryPartOnceAndInOrder) {
  // 3 MiB + 100 bytes at 1 MiB parts makes four parts, and part 4 holds the last 100 bytes.
  const std::string content = Pattern(3 * MiB + 100);
  const std::string file = dir_.Write("big", content);
  client_->MultipartSize = MiB;
  client_->MaxParallel = 2;

  ASSERT_TRUE(client_->UploadSuperFile("b", "super", file, ""));
  api::InitiateMultipartUploadArgs args;
  args.CacheControl = "no-cache";
  auto parallel = client_->ParallelUpload("b", "parallel", file, "video/mp4", &args);
  ASSERT_TRUE(parallel) << parallel.error().Message();

  for (const char* key : {"super", "parallel"}) {
    SCOPED_TRACE(key);
    const auto stored = store_.GetObject("b", key);
    ASSERT_TRUE(stored);
    // Comparing with == reports only true or false, so a mismatch does not print megabytes of
    // data.
    EXPECT_EQ(stored->data.str() == content, true);
    const auto parts = Matching(store_.Requests(), [&](const RecordedRequest& r) { return IsPart(r) && r.key == key; });
    ASSERT_EQ(parts.size(), 4u);
    for (const auto& part : parts) {
      EXPECT_EQ(part.body_size, part.Param("partNumber") == "4" ? 100 : MiB);
      EXPECT_TRUE(part.HasHeader("Content-Md5"));
    }
  }
  for (const auto& id : store_.UploadIds()) {
    EXPECT_EQ(store_.Upload(id).status, UploadStatus::kCompleted);
    // The store records the most parts it saw at once for each upload, which must stay within
    // MaxParallel.
    EXPECT_LE(store_.Upload(id).max_parts_in_flight, 2);
  }
  EXPECT_EQ(parallel->ETag, store_.GetObject("b", "parallel")->etag);
  EXPECT_EQ(store_.GetObject("b", "parallel")->content_type, "video/mp4");
  EXPECT_EQ(store_.GetObject("b", "parallel")->cache_control, "no-cache");
}

// A failed part or a failed completion ends every uploader with that failure, starts no
// further part and aborts the upload.
TEST_F(BulkTransferTest, AFailureAbortsTheUploadAndIsReturned) {
  // The 3 MiB file makes three parts. The 13 MiB source is copied in two parts, as the ranges in
  // ParallelCopyCopiesRangesOfTheHeadedSource show.
  const std::string file = dir_.Write("big", Pattern(3 * MiB));
  store_.PutObject("b", "source", Object(Pattern(13 * MiB)));
  client_->MultipartSize = MiB;
  client_->MaxParallel = 1;  // parts one after the other: the failing one is the last sent

  const std::function<platform::Error()> uploaders[] = {
      [&] { return client_->UploadSuperFile("b", "k", file, "").error(); },
      [&] { return client_->ParallelUpload("b", "k", file, "", nullptr).error(); },
      [&] { return client_->ParallelCopy("b", "source", "b", "k", nullptr, nullptr).error(); },
  };
  const struct {
    const char* name;
    Fault fault;
    bool part_fails;  // else the completion
  } failures[] = {
      {"second part", Fault::Status(403, "AccessDenied").OnParam("partNumber"), true},
      {"completion", Fault::Status(400, "InvalidPart").OnMethod("POST").OnParam("uploadId"), false},
  };
  // With MaxParallel 1, a part failure lets part 1 through, fails part 2 with 403 and sends no
  // completion. A completion failure comes after every part. Both end in a DELETE that aborts the
  // upload, and no object is stored.
  for (const auto& failure : failures) {
    for (size_t u = 0; u < std::size(uploaders); ++u) {
      SCOPED_TRACE(std::string(failure.name) + " of uploader " + std::to_string(u));
      store_.ClearRequests();
      // The part fault lets the first part through.
      if (failure.part_fails) store_.AddFault(Fault::Delay(std::chrono::milliseconds(0)).OnParam("partNumber"));
      store_.AddFault(failure.fault);
      const platform::Error error = uploaders[u]();
      ASSERT_TRUE(error.IsServiceError()) << error.Message();
      EXPECT_EQ(error.ServiceFields()->code, failure.part_fails ? "AccessDenied" : "InvalidPart");

      const auto requests = store_.Requests();
      const auto parts = Matching(requests, IsPart);
      // Uploader 2 is the copy, which only ever has two parts.
      EXPECT_EQ(parts.size(), failure.part_fails || u == 2 ? 2u : 3u);  // the copy has two parts
      EXPECT_EQ(Matching(requests, IsComplete).size(), failure.part_fails ? 0u : 1u);
      ASSERT_FALSE(requests.empty());
      EXPECT_EQ(requests.back().method, "DELETE");
      EXPECT_EQ(store_.Upload(store_.UploadIds().back()).status, UploadStatus::kAborted);
      EXPECT_FALSE(store_.GetObject("b", "k"));
    }
  }
}

// Only the super-file helpers lift the whole-request limit, and only for their own requests.
TEST_F(BulkTransferTest, SuperFileRequestsRunWithoutTheTimeLimit) {
  // The config is changed in place: a 1000 ms limit and no retries. Each of the two faulted parts
  // waits 1300 ms, the first in UploadSuperFile and the second in ParallelUpload.
  auto config = client_->GetNuvClientConfig();
  config->ConnectionTimeoutInMillis = 1000;
  config->Retry = NewBackOffRetryPolicy(0, 0, 0);
  client_->MultipartSize = 102400;
  const std::string file = dir_.Write("f", Pattern(102400));
  store_.AddFault(Fault::Delay(std::chrono::milliseconds(1300)).OnParam("partNumber").Times(2));

  EXPECT_TRUE(client_->UploadSuperFile("b", "super", file, ""));
  // After the super-file upload survived its slow part, the shared limit reads 1000 again.
  EXPECT_EQ(config->ConnectionTimeoutInMillis, 1000);
  auto limited = client_->ParallelUpload("b", "limited", file, "", nullptr);
  ASSERT_FALSE(limited);
  // ParallelUpload keeps the limit, so its slow part fails as a client error.
  EXPECT_TRUE(limited.error().IsClientError()) << limited.error().Message();
}

TEST_F(BulkTransferTest, ParallelCopyCopiesRangesOfTheHeadedSource) {
  fakes::StoredObject source = Object(Pattern(13 * MiB));
  source.content_type = "image/png";
  source.cache_control = "max-age=60";
  source.content_disposition = "attachment";
  source.storage_class = "COLD";
  store_.PutObject("b", "src/a b", source);
  // The source client signs with its own key, and the first request, a HEAD, carries "/AKsource/".
  // This shows the source is headed through that client.
  store_.AddCredentials("AKsource", "SKsource");
  auto source_client = MakeClient(store_.Endpoint());
  ASSERT_TRUE(source_client);
  source_client->GetNuvClientConfig()->Credentials = std::make_shared<auth::NuvCredentials>(
      auth::NuvCredentials{"AKsource", "SKsource", ""});

  auto copied = client_->ParallelCopy("b", "src/a b", "b", "copy", nullptr, source_client.get());
  ASSERT_TRUE(copied) << copied.error().Message();
  const auto requests = store_.Requests();
  ASSERT_EQ(requests.front().method, "HEAD");
  EXPECT_NE(requests.front().Header("Authorization").find("/AKsource/"), std::string::npos);
  const auto initiate = requests[1];
  EXPECT_EQ(initiate.Header("Content-Type"), "image/png");
  EXPECT_EQ(initiate.Header("Cache-Control"), "max-age=60");
  EXPECT_EQ(initiate.Header("x-nuv-storage-class"), "COLD");
  const auto parts = Matching(requests, IsPart);
  ASSERT_EQ(parts.size(), 2u);
  std::set<std::string> ranges;
  for (const auto& part : parts) {
    ranges.insert(part.Header("x-nuv-copy-source-range"));
    // The space in the source key is percent-encoded in the copy source header.
    EXPECT_EQ(part.Header("x-nuv-copy-source"), "/b/src/a%20b");
    // Each part is pinned to the ETag the head returned.
    EXPECT_EQ(part.Header("x-nuv-copy-source-if-match"), store_.GetObject("b", "src/a b")->etag);
  }
  // A 13 MiB source gives a 12 MiB range, 0 to 12582911, and a 1 MiB range, 12582912 to 13631487.
  EXPECT_EQ(ranges, (std::set<std::string>{"bytes=0-12582911", "bytes=12582912-13631487"}));
  const auto stored = store_.GetObject("b", "copy");
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->data.str() == source.data.str());
  EXPECT_EQ(stored->content_disposition, "attachment");
  EXPECT_EQ(copied->ETag, stored->etag);

  // Given args replace the source's storage class, also with an empty one.
  store_.ClearRequests();
  // Args replace the source's metadata. An empty storage class sends no header, and the copy is
  // stored as STANDARD.
  api::MultiCopyObjectArgs args;
  args.ObjectTagging = "team=a";
  ASSERT_TRUE(client_->ParallelCopy("b", "src/a b", "b", "copy2", &args, nullptr));
  EXPECT_FALSE(store_.Requests()[1].HasHeader("x-nuv-storage-class"));
  EXPECT_EQ(store_.Requests()[1].Header("x-nuv-tagging"), "team=a");
  EXPECT_EQ(store_.GetObject("b", "copy2")->storage_class, "STANDARD");
}

TEST_F(BulkTransferTest, DownloadSuperFileWritesEveryRangeInPlace) {
  // 3 MiB + 5 bytes at 1 MiB parts gives four ranges, and the last is 3145728-3145732, five bytes.
  const std::string content = Pattern(3 * MiB + 5);
  store_.PutObject("b", "big", Object(content));
  store_.PutObject("b", "empty", Object(""));
  client_->MultipartSize = MiB;
  client_->MaxParallel = 3;

  // The file already holds other bytes, so a match shows that the download replaced them.
  const std::string file = dir_.Write("out", "previous content that is longer than nothing");
  ASSERT_TRUE(client_->DownloadSuperFile("b", "big", file));
  EXPECT_TRUE(ReadFile(file) == content);
  std::set<std::string> ranges;
  for (const auto& r : Matching(store_.Requests(), [](const RecordedRequest& r) { return r.method == "GET"; })) {
    ranges.insert(r.Header("Range"));
  }
  EXPECT_EQ(ranges, (std::set<std::string>{"bytes=0-1048575", "bytes=1048576-2097151", "bytes=2097152-3145727",
                                           "bytes=3145728-3145732"}));

  store_.ClearRequests();
  // An empty object needs only the HEAD. No range is fetched, and the target ends up empty.
  ASSERT_TRUE(client_->DownloadSuperFile("b", "empty", file));
  EXPECT_EQ(ReadFile(file), "");
  ASSERT_EQ(store_.Requests().size(), 1u);
  EXPECT_EQ(store_.Requests()[0].method, "HEAD");
}

// The names in the directory, so a staging file left behind shows.
std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// A missing object, a failed head, a refused range or a cut answer leaves the user's file as
// it was (or absent, when there was none), and no part starts after the failed one.
TEST_F(BulkTransferTest, AFailedDownloadLeavesTheTargetAsItWas) {
  store_.PutObject("b", "big", Object(Pattern(3 * MiB)));
  client_->MultipartSize = MiB;
  client_->MaxParallel = 1;
  const struct {
    const char* name;
    const char* key;
    std::optional<Fault> fault;
    size_t gets;
  } cases[] = {
      {"missing object", "absent", std::nullopt, 0},
      {"failed head", "big", Fault::Status(500, "InternalError").OnMethod("HEAD").Times(-1), 0},
      {"refused part", "big", Fault::Status(403, "AccessDenied").OnMethod("GET"), 1},
      {"cut answer", "big", Fault::TruncateBody(1000).OnMethod("GET").Times(-1), 1},
  };
  // Every case runs both over an existing file and with none. A missing object or a failed head
  // stops before any GET. With MaxParallel 1, a refused or cut part stops after the first GET.
  for (const bool existed : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (existed ? ", over a file" : ", no file before"));
      store_.ClearRequests();
      store_.ClearFaults();
      if (c.fault) store_.AddFault(*c.fault);
      const std::string file = dir_.File("out");
      std::filesystem::remove(file);
      if (existed) dir_.Write("out", "old");
      EXPECT_FALSE(client_->DownloadSuperFile("b", c.key, file));
      // Only the user's file may remain, so no staging file may be left in the directory.
      EXPECT_EQ(Names(dir_.path()), existed ? std::set<std::string>{"out"} : std::set<std::string>{});
      EXPECT_EQ(ReadFile(file), existed ? "old" : "");
      EXPECT_EQ(Matching(store_.Requests(), [](const RecordedRequest& r) { return r.method == "GET"; }).size(),
                c.gets);
    }
  }
  store_.ClearFaults();
  // A target inside a directory that does not exist fails.
  EXPECT_FALSE(client_->DownloadSuperFile("b", "big", dir_.File("no/such/dir")));
}

// Parts of an object that changed length since its head would mix two objects in one file.
TEST_F(BulkTransferTest, DownloadSuperFileRefusesAnObjectThatChangedLength) {
  // The 2 MiB object gets two ranges. It is replaced by a 3 MiB one while the first range is
  // delayed, so the download must fail naming both lengths and leave no file.
  store_.PutObject("b", "k", Object(Pattern(2 * MiB)));
  client_->MultipartSize = MiB;
  client_->MaxParallel = 1;
  // The first range waits in the store until the object has been replaced behind the head.
  store_.AddFault(Fault::Delay(std::chrono::milliseconds(500)).OnMethod("GET"));
  const std::string file = dir_.File("out");
  // The download runs on another thread so this one can replace the object mid-download.
  auto download = std::async(std::launch::async, [&] { return client_->DownloadSuperFile("b", "k", file); });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waits up to 10 seconds for the HEAD, so the replacement lands after the head and before the
  // delayed range.
  while (Matching(store_.Requests(), [](const RecordedRequest& r) { return r.method == "HEAD"; }).empty() &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  store_.PutObject("b", "k", Object(Pattern(3 * MiB)));
  auto downloaded = download.get();
  ASSERT_FALSE(downloaded);
  EXPECT_NE(downloaded.error().Message().find("the object is now 3145728 bytes long, not 2097152"), std::string::npos)
      << downloaded.error().Message();
  EXPECT_TRUE(Names(dir_.path()).empty());
}

}  // namespace
}  // namespace nuv::yot
