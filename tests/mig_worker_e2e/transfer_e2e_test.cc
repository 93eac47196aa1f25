/*
 * End-to-end tests of whole transfers, from an HTTP source or a local file into the fake store.
 * Each test builds TransferTasks with ServeHttp, ServeFile or the fixture's MakeTask, and RunTasks
 * hands them to the running worker through the fixture's task service, then waits for each task's
 * access-log line. The test then checks the store's recorded requests and stored bytes, the fields
 * of that line and the result the pool keeps for the task. Faults added to store_ change the
 * store's answers to matching requests. BlockSize, MaxRetry and MultiMaxConcurrency are set per
 * test, and the fixture's SetUp puts them back.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "mig_worker/setup/static_init.h"
#include "mig_worker/sources/gmt_time.h"
#include "tests/mig_worker_e2e/worker_fixture.h"

namespace worker::testing {
namespace {

// Deterministic bytes that differ from one offset to the next, so a part written at the wrong
// offset shows in a comparison. The byte at i is seed + (7i + i/251) mod 26: with seed 'a', offset
// 0 is 'a', offset 1 is 'h', and offset 251 is 'a' + (1757 + 1) mod 26 = 'a' + 16.
std::string Pattern(size_t size, char seed = 'a') {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(seed + (i * 7 + i / 251) % 26);
  return data;
}

// "<absent>" stands for a key the store does not hold, so a missing object fails a comparison with
// any real data, even an empty string.
std::string StoredData(const fakes::FakeYotStore& store, const std::string& key) {
  auto object = store.GetObject(kBucket, key);
  return object ? object->data.str() : "<absent>";
}

// A part upload is a PUT that carries a partNumber query parameter; a single put has none.
bool IsPartUpload(const fakes::RecordedRequest& r) { return r.method == "PUT" && r.HasParam("partNumber"); }

std::vector<fakes::RecordedRequest> PartUploads(const std::vector<fakes::RecordedRequest>& requests) {
  std::vector<fakes::RecordedRequest> parts;
  std::ranges::copy_if(requests, std::back_inserter(parts), IsPartUpload);
  return parts;
}

// Counts the requests whose method matches exactly, for example "PUT" or "HEAD".
int CountMethod(const std::vector<fakes::RecordedRequest>& requests, const std::string& method) {
  return static_cast<int>(std::ranges::count(requests, method, &fakes::RecordedRequest::method));
}

class TransferE2ETest : public WorkerE2ETest {
 protected:
  // An HTTP source object under /src/<name>, copied to <name>.
  std::shared_ptr<common::TransferTask> ServeHttp(const std::string& name, SourceObject object) {
    // The size is read before the object is moved into the source, and it becomes the task's
    // listed size.
    const int64_t size = static_cast<int64_t>(object.data.size());
    source_.Put("/src/" + name, std::move(object));
    return HttpTask("/src/" + name, name, size);
  }

  // A local file under dir_/files/<name>, copied to fs/<name>.
  std::shared_ptr<common::TransferTask> ServeFile(const std::string& name, const std::string& data) {
    // Parent directories are created first, so a name that holds a "/" also works.
    const std::string path = dir_ + "/files/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << data;
    auto task = MakeTask(MigrateFromFSToYOT, "", static_cast<int64_t>(data.size()));
    task->SrcObjectName = path;
    task->MutablePrototype().SrcPrefix = dir_ + "/files/";
    task->MutablePrototype().DstPrefix = "fs";
    return task;
  }
};

// With 64 KiB blocks, 65536 bytes go as one put, while 65537 bytes go as a 65536-byte part plus a
// 1-byte part.
TEST_F(TransferE2ETest, BlockSizeIsOnePutAndOneByteMoreIsTwoParts) {
  BlockSize = 64 * 1024;
  const std::string exact = Pattern(64 * 1024, 'a');
  const std::string over = Pattern(64 * 1024 + 1, 'k');
  auto lines = RunTasks({ServeHttp("exact.bin", {.data = exact}), ServeHttp("over.bin", {.data = over})});

  EXPECT_EQ(StoredData(store_, "exact.bin"), exact);
  const auto single = RequestsFor("exact.bin");
  ASSERT_EQ(CountMethod(single, "PUT"), 1);
  EXPECT_TRUE(PartUploads(single).empty());

  EXPECT_EQ(StoredData(store_, "over.bin"), over);
  const auto multi = RequestsFor("over.bin");
  auto parts = PartUploads(multi);
  ASSERT_EQ(parts.size(), 2u);
  // Sorting by the partNumber string is enough here, because there are only parts "1" and "2".
  std::ranges::sort(parts, {}, [](const auto& r) { return r.Param("partNumber"); });
  EXPECT_EQ(parts[0].body_size, 64 * 1024);
  EXPECT_EQ(parts[1].body_size, 1);
  EXPECT_EQ(parts[1].body, over.substr(64 * 1024));
  // The completion is the POST that names an uploadId; the initiating POST carries "uploads"
  // instead.
  const auto complete = std::ranges::find_if(multi, [](const auto& r) { return r.method == "POST" && r.HasParam("uploadId"); });
  ASSERT_NE(complete, multi.end());
  const auto upload = store_.Upload(complete->Param("uploadId"));
  // The completion lists each part's number and the ETag the store gave that part, in part order.
  EXPECT_EQ(complete->body, "{\"parts\":[{\"partNumber\":1,\"eTag\":\"" + upload.part_etags.at(1) +
                                "\"},{\"partNumber\":2,\"eTag\":\"" + upload.part_etags.at(2) + "\"}]}");

  for (const std::string& line : lines) {
    EXPECT_EQ(AccessField(line, "status"), "YOT_OK") << line;
    EXPECT_EQ(AccessField(line, "skipped"), "false");
    EXPECT_EQ(AccessField(line, "err_msg"), "success");
    EXPECT_EQ(AccessField(line, "task_type"), "MIGRATE_FROM_HTTP_TO_YOT");
  }
  // lines[1] belongs to over.bin, since lines come back in the order the tasks were given.
  EXPECT_EQ(AccessField(lines[1], "object_size"), "65537");
  // The adapter's opening answer serves the whole read and the first part.
  EXPECT_EQ(source_.gets("/src/exact.bin"), 1);
  // over.bin needs a second GET, a range read for part 2, after the opening answer served part 1.
  EXPECT_EQ(source_.gets("/src/over.bin"), 2);
}

TEST_F(TransferE2ETest, PartSizeGrowsPastTenThousandPartsInWholeMebibytes) {
  // At 128 bytes a part, 2097157 bytes would need 16385 parts, more than 10000. The part size
  // instead grows to whole MiB, giving two 1 MiB parts and a 5-byte last part.
  BlockSize = 128;  // 2 MiB + 5 bytes would need 16385 parts
  const std::string data = Pattern((2 << 20) + 5);
  auto task = ServeFile("big.bin", data);
  RunTasks({task});

  EXPECT_EQ(StoredData(store_, "fs/big.bin"), data);
  std::vector<int64_t> sizes;
  for (const auto& part : PartUploads(RequestsFor("fs/big.bin"))) sizes.push_back(part.body_size);
  std::ranges::sort(sizes);
  // Sizes are sorted because parts may finish in any order.
  EXPECT_EQ(sizes, (std::vector<int64_t>{5, 1 << 20, 1 << 20}));
  EXPECT_TRUE(ResultOf(*task).Success());
}

TEST_F(TransferE2ETest, AtMostMultiMaxConcurrencyPartsUploadAtOnce) {
  BlockSize = 16 * 1024;
  MultiMaxConcurrency = 2;
  // Every part request is held for 40 ms, so parts overlap and the store can record how many were
  // open at once.
  store_.AddFault(fakes::Fault::Delay(std::chrono::milliseconds(40)).OnParam("partNumber").Times(-1));
  RunTasks({ServeFile("six-parts.bin", Pattern(6 * 16 * 1024))});

  const auto ids = store_.UploadIds();
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(store_.Upload(ids[0]).max_parts_in_flight, 2);
  EXPECT_EQ(store_.Upload(ids[0]).status, fakes::UploadStatus::kCompleted);
}

TEST_F(TransferE2ETest, APartThatFailsOnceIsTheOnlyPartSentAgain) {
  BlockSize = 16 * 1024;
  // Only the first part request is refused, with a 403.
  store_.AddFault(fakes::Fault::Status(403, "AccessDenied").OnParam("partNumber").Times(1));
  const std::string data = Pattern(4 * 16 * 1024);
  auto task = ServeFile("retry-part.bin", data);
  auto lines = RunTasks({task});

  EXPECT_EQ(StoredData(store_, "fs/retry-part.bin"), data);
  const auto parts = PartUploads(RequestsFor("fs/retry-part.bin"));
  // Four parts and one resend make five part PUTs, all under a single uploadId.
  ASSERT_EQ(parts.size(), 5u);
  std::string refused;
  std::multiset<std::string> numbers;
  for (const auto& part : parts) {
    numbers.insert(part.Param("partNumber"));
    if (part.status == 403) refused = part.Param("partNumber");
    EXPECT_EQ(part.Param("uploadId"), parts[0].Param("uploadId"));
  }
  ASSERT_FALSE(refused.empty());
  // The refused part number appears twice and each of the other three once, so the resend is
  // limited to that part.
  EXPECT_EQ(numbers.count(refused), 2u);
  EXPECT_EQ(numbers.size(), 5u);
  EXPECT_EQ(std::set<std::string>(numbers.begin(), numbers.end()).size(), 4u);
  EXPECT_EQ(store_.UploadIds().size(), 1u);
  EXPECT_EQ(AccessField(lines[0], "status"), "YOT_OK");
  EXPECT_TRUE(ResultOf(*task).Success());
}

TEST_F(TransferE2ETest, PartsThatAlwaysFailAbortTheUpload) {
  BlockSize = 16 * 1024;
  // Every part request is refused, on every attempt.
  store_.AddFault(fakes::Fault::Status(403, "AccessDenied").OnParam("partNumber").Times(-1));
  auto task = ServeFile("doomed.bin", Pattern(3 * 16 * 1024));
  auto lines = RunTasks({task});

  // MaxRetry is 3 attempts and each sends all three parts. One upload ID is used by all of them,
  // and it ends aborted.
  EXPECT_EQ(PartUploads(RequestsFor("fs/doomed.bin")).size(), 9u);  // three attempts of three parts
  const auto ids = store_.UploadIds();
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(store_.Upload(ids[0]).status, fakes::UploadStatus::kAborted);
  EXPECT_EQ(AccessField(lines[0], "status"), "YOT_MULTIPART_UPLOAD_ERROR");
  EXPECT_EQ(AccessField(lines[0], "err_msg"), "migration task timeout");
  const auto result = ResultOf(*task);
  EXPECT_FALSE(result.Success());
  EXPECT_EQ(result.ErrorInfo, "migration task timeout");
  // CurRetryTime is 1, against the task's MaxRetryTime of 1 set in MakeTask.
  EXPECT_EQ(result.CurRetryTime, 1);
}

TEST_F(TransferE2ETest, ASourceThatIgnoresRangeNeverFillsAPart) {
  BlockSize = 16 * 1024;
  // The source sends the whole object for every range request, so no range read can fill a part
  // with the right bytes.
  auto task = ServeHttp("no-range.bin", {.data = Pattern(3 * 16 * 1024), .ignoreRange = true});
  auto lines = RunTasks({task});

  // Only the first part, which the opening answer of the whole object served.
  const auto parts = PartUploads(RequestsFor("no-range.bin"));
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].Param("partNumber"), "1");
  // Nothing is stored under the key, and the single upload is aborted, not completed.
  EXPECT_EQ(StoredData(store_, "no-range.bin"), "<absent>");
  const auto ids = store_.UploadIds();
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(store_.Upload(ids[0]).status, fakes::UploadStatus::kAborted);
  EXPECT_EQ(AccessField(lines[0], "status"), "YOT_MULTIPART_UPLOAD_ERROR");
}

// Unlike a refused part, a single put refused with 403 ends the task after that one request.
TEST_F(TransferE2ETest, APutRefusedWith403IsNotTriedAgain) {
  store_.AddFault(fakes::Fault::Status(403, "AccessDenied", "no write access").OnMethod("PUT").Times(-1));
  auto task = ServeHttp("denied.txt", {.data = "hello"});
  auto lines = RunTasks({task});

  EXPECT_EQ(CountMethod(RequestsFor("denied.txt"), "PUT"), 1);
  EXPECT_EQ(AccessField(lines[0], "status"), "YOT_PUT_OBJECT_ERROR");
  // ErrorInfo joins a destination prefix with the store's code and message.
  EXPECT_EQ(ResultOf(*task).ErrorInfo, "Destnation error, Message: Code: AccessDenied, Message: no write access");
}

TEST_F(TransferE2ETest, ASourceCutMidBodyIsReadAgainInTheNextAttempt) {
  const std::string data = Pattern(40000);
  // The adapter's opening answer breaks off, and so does the GET that replaces it.
  auto task = ServeHttp("cut.bin", {.data = data, .cutBodies = 2});
  auto lines = RunTasks({task});

  EXPECT_EQ(StoredData(store_, "cut.bin"), data);
  EXPECT_EQ(source_.gets("/src/cut.bin"), 3);
  // The cut reads lead to only one PUT: the one made from the whole read.
  EXPECT_EQ(CountMethod(RequestsFor("cut.bin"), "PUT"), 1);
  EXPECT_EQ(AccessField(lines[0], "status"), "YOT_OK");
}

TEST_F(TransferE2ETest, APutIsHeadedUnlessItsAnswerNamesTheBodysMd5) {
  // The store names the MD5 of what it stored as the ETag: when that is the body's own MD5 the
  // stored bytes are known without a head. Otherwise the head's size decides.
  struct Case {
    const char* name;
    std::string putETag;  // "" for the store's own, "-" for none
    bool headShowsOtherSize;
    int heads;
    const char* status;
  };
  // The four cases: the store's own ETag needs no head. An emptied or foreign ETag needs one head,
  // and it succeeds. A head that reports one byte more fails the check on each of the three
  // attempts, so there are three puts and three heads, while the store still holds the right
  // bytes.
  const Case cases[] = {
      {"proven.txt", "", false, 0, "YOT_OK"},
      {"no-etag.txt", "-", false, 1, "YOT_OK"},
      {"other-etag.txt", "\"0123456789abcdef0123456789abcdef\"", false, 1, "YOT_OK"},
      {"other-size.txt", "-", true, 3, "YOT_CHECK_OBJECT_ERROR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string data = std::string("some bytes of ") + c.name;
    if (!c.putETag.empty()) {
      // "-" becomes an empty ETag value in the answer; any other string is sent as written.
      store_.AddFault(fakes::Fault::AnswerHeader("ETag", c.putETag == "-" ? "" : c.putETag)
                          .OnMethod("PUT").OnKey(c.name).Times(-1));
    }
    if (c.headShowsOtherSize) {
      store_.AddFault(fakes::Fault::AnswerHeader("Content-Length", std::to_string(data.size() + 1))
                          .OnMethod("HEAD").OnKey(c.name).Times(-1));
    }
    auto task = ServeHttp(c.name, {.data = data});
    auto lines = RunTasks({task});

    const auto requests = RequestsFor(c.name);
    EXPECT_EQ(CountMethod(requests, "HEAD"), c.heads);
    EXPECT_EQ(CountMethod(requests, "PUT"), c.headShowsOtherSize ? 3 : 1);
    EXPECT_EQ(AccessField(lines[0], "status"), c.status);
    EXPECT_EQ(ResultOf(*task).ErrorInfo, c.headShowsOtherSize ? "destination object check failed" : "");
    EXPECT_EQ(StoredData(store_, c.name), data);
    // Faults are cleared so the next case starts with a store that answers normally.
    store_.ClearFaults();
  }
}

TEST_F(TransferE2ETest, AFailedSizeCheckOfACompletedUploadReportsTheFailedAbort) {
  BlockSize = 16 * 1024;
  // Every head is answered 404, so each completed upload fails its size check.
  store_.AddFault(fakes::Fault::Status(404, "NoSuchKey").OnMethod("HEAD").Times(-1));
  auto task = ServeFile("completed.bin", Pattern(2 * 16 * 1024));
  auto lines = RunTasks({task});

  // Each attempt uploads afresh, since a completed upload takes no further parts.
  const auto requests = RequestsFor("fs/completed.bin");
  // Three attempts each start an upload and send its two parts, giving 3 uploads and 6 part PUTs,
  // with a single DELETE in all.
  EXPECT_EQ(store_.UploadIds().size(), 3u);
  EXPECT_EQ(PartUploads(requests).size(), 6u);
  EXPECT_EQ(CountMethod(requests, "DELETE"), 1);
  EXPECT_EQ(AccessField(lines[0], "status"), "YOT_CHECK_OBJECT_ERROR");
  // The error kept for the task starts with "[Code: ", the form of a store error.
  EXPECT_TRUE(ResultOf(*task).ErrorInfo.starts_with("[Code: ")) << ResultOf(*task).ErrorInfo;
}

TEST_F(TransferE2ETest, AWriteWhoseAnswerIsLostIsStoredOnceAndReportedDone) {
  // The store takes the put and the completion, but their answers never arrive, as when they
  // come after the client gave up waiting: the put sent again stores the same bytes, the
  // completion sent again finds its upload gone.
  BlockSize = 16 * 1024;
  // The two faults match the single put's key and every completion, one request each under the
  // default fault count.
  store_.AddFault(fakes::Fault::LoseAnswer().OnMethod("PUT").OnKey("fs/lost-put.bin"));
  store_.AddFault(fakes::Fault::LoseAnswer().OnMethod("POST").OnParam("uploadId"));
  // 1000 bytes fit one put; 32769 bytes need three 16 KiB-sized parts.
  const std::string small = Pattern(1000), large = Pattern(2 * 16 * 1024 + 1);
  auto put = ServeFile("lost-put.bin", small);
  auto multipart = ServeFile("lost-complete.bin", large);
  auto lines = RunTasks({put, multipart});

  EXPECT_EQ(StoredData(store_, "fs/lost-put.bin"), small);
  EXPECT_EQ(StoredData(store_, "fs/lost-complete.bin"), large);
  const auto ids = store_.UploadIds();
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(store_.Upload(ids[0]).status, fakes::UploadStatus::kCompleted);
  // No DELETE: the lost completion answer is never taken as a reason to abort.
  EXPECT_EQ(CountMethod(RequestsFor("fs/lost-complete.bin"), "DELETE"), 0);
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(AccessField(lines[i], "status"), "YOT_OK") << lines[i];
    EXPECT_TRUE(ResultOf(i == 0 ? *put : *multipart).Success()) << lines[i];
  }
}

TEST_F(TransferE2ETest, AnUploadGoneFromTheStoreIsNeverReportedDoneOverTheOlderObject) {
  // The destination holds an older object of the same size; the store lets the upload expire
  // before a part or the completion arrives, so nothing new was stored. Each attempt after
  // such an end uploads afresh.
  BlockSize = 16 * 1024;
  // The older object has the same length as the fresh one but other bytes, so only the content
  // shows which one was stored.
  const std::string fresh = Pattern(2 * 16 * 1024 + 1), older = Pattern(fresh.size(), 'k');
  struct Case {
    const char* name;
    const char* method;  // the request before which the upload expires
    const char* param;
    int times;
    const char* status;
    size_t uploads;
  };
  // A single expiry at the completion or at a part costs one more upload, and the task succeeds.
  // An expiry at every completion leaves three uploads, one per attempt, and ends in an error over
  // the older object.
  const Case cases[] = {
      {"gone-at-completion.bin", "POST", "uploadId", 1, "YOT_OK", 2},
      {"gone-at-every-completion.bin", "POST", "uploadId", -1, "YOT_COMPLETE_MULTIPART_UPLOAD_ERROR", 3},
      {"gone-at-a-part.bin", "PUT", "partNumber", 1, "YOT_OK", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = std::string("fs/") + c.name;
    fakes::StoredObject old;
    old.data = std::make_shared<const std::string>(older);
    store_.PutObject(kBucket, key, old);
    store_.AddFault(fakes::Fault::ExpireUpload().OnMethod(c.method).OnKey(key).OnParam(c.param).Times(c.times));
    auto task = ServeFile(c.name, fresh);
    auto lines = RunTasks({task});

    const auto requests = RequestsFor(key);
    const bool done = std::string(c.status) == "YOT_OK";
    EXPECT_EQ(AccessField(lines[0], "status"), c.status);
    // The stored bytes must be the fresh ones only when the task succeeded; otherwise the older
    // object must be left in place.
    EXPECT_TRUE(StoredData(store_, key) == (done ? fresh : older));
    // Counts upload starts, which are the POSTs that carry the "uploads" parameter.
    EXPECT_EQ(std::ranges::count_if(requests, [](const auto& r) { return r.method == "POST" && r.HasParam("uploads"); }),
              static_cast<long>(c.uploads));
    EXPECT_EQ(CountMethod(requests, "DELETE"), 0);  // nothing is left to abort
    EXPECT_EQ(ResultOf(*task).Success(), done);
    store_.ClearFaults();
  }
}

TEST_F(TransferE2ETest, ACompletionUnansweredInAnEarlierAttemptIsTakenOnlyWithItsETag) {
  // Every answer of the first attempt's completion is lost, so that attempt fails; the next
  // finds the upload gone, and the stored object's ETag shows it is this upload's.
  BlockSize = 16 * 1024;
  const std::string data = Pattern(2 * 16 * 1024 + 1);
  // Four lost answers use up the request layer's four tries of that completion, so the first
  // attempt fails.
  store_.AddFault(fakes::Fault::LoseAnswer().OnMethod("POST").OnParam("uploadId").Times(4));
  auto task = ServeFile("lost-every-answer.bin", data);
  auto lines = RunTasks({task});

  EXPECT_EQ(AccessField(lines[0], "status"), "YOT_OK") << lines[0];
  EXPECT_TRUE(StoredData(store_, "fs/lost-every-answer.bin") == data);
  // One upload ID in all: the second attempt accepts the stored object by its ETag and does not
  // upload afresh.
  EXPECT_EQ(store_.UploadIds().size(), 1u);
}

TEST_F(TransferE2ETest, EachStrategyWithAPresentMissingAndUnreadableDestination) {
  // The destination's last-modified time is set 60 seconds after, equal to, or 60 seconds before
  // this source time.
  constexpr int64_t kSourceTime = 1'700'000'000;
  const std::string sourceDate = platform::FormatHttpDate(kSourceTime);
  enum class Destination { kPresentOlder, kPresentSame, kPresentNewer, kMissing, kUnreadable };
  struct Case {
    int32_t strategy;
    Destination destination;
    bool copied;
    bool skipped;
    std::string status;
  };
  // ForceOverwrite always copies. KeepDestination skips a present object and copies a missing one.
  // KeepNewer copies only over an older object, and it does not mark the others as skipped. An
  // unreadable destination ends either keeping strategy in INIT_TASK_INSTANCE_ERROR.
  const std::vector<Case> cases = {
      {ForceOverwrite, Destination::kPresentNewer, true, false, "YOT_OK"},
      {ForceOverwrite, Destination::kMissing, true, false, "YOT_OK"},
      {KeepDestination, Destination::kPresentOlder, false, true, "YOT_OK"},
      {KeepDestination, Destination::kMissing, true, false, "YOT_OK"},
      {KeepDestination, Destination::kUnreadable, false, false, "INIT_TASK_INSTANCE_ERROR"},
      {KeepNewer, Destination::kPresentNewer, false, false, "YOT_OK"},
      {KeepNewer, Destination::kPresentSame, false, false, "YOT_OK"},
      {KeepNewer, Destination::kPresentOlder, true, false, "YOT_OK"},
      {KeepNewer, Destination::kMissing, true, false, "YOT_OK"},
      {KeepNewer, Destination::kUnreadable, false, false, "INIT_TASK_INSTANCE_ERROR"},
  };
  // All ten tasks run together; each has its own name, which keeps their log lines and requests
  // apart.
  std::vector<std::shared_ptr<common::TransferTask>> tasks;
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string name = "strategy-" + std::to_string(i);
    auto task = ServeHttp(name, {.data = "new " + name, .lastModified = sourceDate});
    task->MutablePrototype().Strategy = cases[i].strategy;
    switch (cases[i].destination) {
      case Destination::kPresentOlder:
      case Destination::kPresentSame:
      case Destination::kPresentNewer: {
        fakes::StoredObject old;
        old.data = std::make_shared<const std::string>("old");
        old.last_modified = kSourceTime + (cases[i].destination == Destination::kPresentNewer  ? 60
                                           : cases[i].destination == Destination::kPresentSame ? 0
                                                                                                : -60);
        store_.PutObject(kBucket, name, old);
        break;
      }
      case Destination::kMissing:
        break;
      case Destination::kUnreadable:
        // A 400 on every head makes the destination's state unknowable.
        store_.AddFault(fakes::Fault::Status(400, "InvalidArgument").OnMethod("HEAD").OnKey(name).Times(-1));
        break;
    }
    tasks.push_back(task);
  }
  auto lines = RunTasks(tasks);

  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    const std::string name = "strategy-" + std::to_string(i);
    const bool present = cases[i].destination == Destination::kPresentOlder ||
                         cases[i].destination == Destination::kPresentSame ||
                         cases[i].destination == Destination::kPresentNewer;
    // A copied case holds the new body. Otherwise the case keeps "old" if the object was present
    // and stays absent if it was missing.
    EXPECT_EQ(StoredData(store_, name), cases[i].copied ? "new " + name : (present ? "old" : "<absent>"));
    EXPECT_EQ(AccessField(lines[i], "status"), cases[i].status);
    EXPECT_EQ(AccessField(lines[i], "skipped"), cases[i].skipped ? "true" : "false");
    EXPECT_EQ(ResultOf(*tasks[i]).Success(), cases[i].status == "YOT_OK");
    // Only the destination check heads: the put's answer proves what it stored.
    const int heads = CountMethod(RequestsFor(name), "HEAD");
    // Only the two keeping strategies head the destination, once each; ForceOverwrite never does.
    EXPECT_EQ(heads, cases[i].strategy != ForceOverwrite ? 1 : 0);
  }
}

TEST_F(TransferE2ETest, AListedSizeThatDiffersFromTheSourceEndsAtOnce) {
  source_.Put("/src/resized.bin", {.data = "twelve bytes"});
  // The task lists 10 bytes while the source serves 12, and the run ends before any PUT.
  auto task = MakeTask(MigrateFromQARMOToYOT, "resized.bin", 10);
  task->SrcObjectName = "src/resized.bin";
  task->SrcObjectURL = source_.Url("/src/resized.bin");
  auto lines = RunTasks({task});

  EXPECT_EQ(CountMethod(RequestsFor("resized.bin"), "PUT"), 0);
  EXPECT_EQ(AccessField(lines[0], "status"), "CONTENT_LENGTH_NOT_EQUAL");
  EXPECT_EQ(ResultOf(*task).ErrorInfo, "the source object information does not match, it may has changed");
}

TEST_F(TransferE2ETest, AnHttpSourceWithoutALengthFailsAndReportsSizeMinusOne) {
  // The source answers without a length, so no size is known and the line reports -1.
  auto task = ServeHttp("chunked.bin", {.data = "streamed without a length", .noLength = true});
  auto lines = RunTasks({task});

  EXPECT_EQ(CountMethod(RequestsFor("chunked.bin"), "PUT"), 0);
  EXPECT_EQ(AccessField(lines[0], "status"), "GET_OBJECT_ERROR");
  EXPECT_EQ(AccessField(lines[0], "object_size"), "-1");
  const auto result = ResultOf(*task);
  EXPECT_EQ(result.ErrorInfo, "migration task timeout");
  EXPECT_EQ(result.ObjectSize, -1);
}

TEST_F(TransferE2ETest, AnHttpSourceReportsItsSizeAndKeepsItsQueryOutOfTheLogs) {
  source_.Put("/src/signed.bin", {.data = std::string(300, 'z')});
  // The listed size of 1 differs from the real 300 bytes, yet the HTTP task succeeds and reports
  // 300.
  auto task = HttpTask("/src/signed.bin", "signed.bin", 1);
  task->SrcObjectURL += "?signature=SECRET-SIG";
  auto lines = RunTasks({task});

  EXPECT_EQ(AccessField(lines[0], "status"), "YOT_OK");
  EXPECT_EQ(ResultOf(*task).ObjectSize, 300);
  // Neither the query's signature nor the secret key appears in any worker log line.
  for (const std::string& line : WorkerLines().Lines()) {
    EXPECT_EQ(line.find("SECRET-SIG"), std::string::npos) << line;
    EXPECT_EQ(line.find(kSk), std::string::npos) << line;
  }
}

TEST_F(TransferE2ETest, AnUndecryptableKeyFailsBeforeAnyStorageCall) {
  auto task = ServeHttp("locked.txt", {.data = "x"});
  task->MutablePrototype().EncryptionType = 1;
  // EncryptionType 1 with three arbitrary bytes makes the key decryption fail.
  task->MutablePrototype().DstAkEncrypt = {0x01, 0x02, 0x03};
  auto lines = RunTasks({task});

  // The failure comes before any store request or source GET, and after one try.
  EXPECT_TRUE(store_.Requests().empty());
  EXPECT_EQ(source_.gets("/src/locked.txt"), 0);
  EXPECT_EQ(AccessField(lines[0], "status"), "INIT_TASK_INSTANCE_ERROR");
  EXPECT_EQ(ResultOf(*task).ErrorInfo, "ak/sk decrypt failed");
  EXPECT_EQ(ResultOf(*task).CurRetryTime, 1);
}

TEST_F(TransferE2ETest, AFolderObjectBecomesAnEmptyMarker) {
  std::filesystem::create_directories(dir_ + "/files/album");
  auto task = MakeTask(MigrateFromFSToYOT, "", 0);
  // A source path that ends in "/" is a folder and becomes the key "fs/album/".
  task->SrcObjectName = dir_ + "/files/album/";
  task->MutablePrototype().SrcPrefix = dir_ + "/files/";
  task->MutablePrototype().DstPrefix = "fs";
  auto lines = RunTasks({task});

  EXPECT_EQ(StoredData(store_, "fs/album/"), "");
  const auto requests = RequestsFor("fs/album/");
  EXPECT_EQ(CountMethod(requests, "PUT"), 1);
  EXPECT_EQ(CountMethod(requests, "HEAD"), 0);  // no size check for a marker
  EXPECT_EQ(AccessField(lines[0], "status"), "YOT_OK");
}

}  // namespace
}  // namespace worker::testing
