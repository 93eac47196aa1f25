// Hostile object names through the real agent (mixed role): names with NUL, CR and LF, ".."
// elements, a leading "/", very long names and invalid UTF-8, arriving in object-list slice
// lines and from a local directory listing. Each is stored byte for byte under its name or
// counted failed with its text; a local destination is never left; no log line breaks; every
// report stays valid JSON with exact counts.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/sprintf.h"
#include "tests/reliability/reliability_fixture.h"

namespace reliability {
namespace {

using nlohmann::ordered_json;
using namespace std::string_literals;

std::string Printable(const std::string& name) {
  std::string out;
  for (unsigned char c : name.substr(0, 60)) {
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      out += platform::Sprintf("\\x%02x", c);
    }
  }
  return name.size() > 60 ? out + "...(" + std::to_string(name.size()) + " bytes)" : out;
}

// The names a slice line can carry: its first field is query-escaped, so every byte arrives.
std::vector<std::string> SliceNames() {
  return {
      "plain.bin",
      "nul\0inside"s,
      "cr\rlf\nname",
      "trailing-lf\n",
      "dots/../escape",
      "../up",
      "./here",
      "/leading",
      "space and+plus%25",
      "invalid-utf8-\xff\xfe\xc3(",
      std::string(1100, 'l'),
      "very-long-" + std::string(70000, 'v'),
  };
}

class HostileNames : public FaultDeployment {
 protected:
  // A migration of `names` from the source bucket of the fake store, one slice line each.
  ordered_json YotSourceMigration(const std::vector<std::string>& names) {
    store.AddBucket(kSrcBucket);
    std::string slice;
    for (const auto& name : names) {
      std::string bytes = "bytes of " + name;
      fakes::StoredObject object;
      object.data = std::make_shared<const std::string>(bytes);
      store.PutObject(kSrcBucket, name, std::move(object));
      slice += fakes::SliceLine(name, "STANDARD", static_cast<int64_t>(bytes.size()));
      objects[name] = std::move(bytes);
    }
    return YotSourceItem(fakes::MigrationItem(Migration(kTaskId, static_cast<int64_t>(names.size()), slice)));
  }

  // The same, into the local directory `prefix` (destination endpoint `endpoint`); `dstNames`
  // gives a slice line a fourth field.
  ordered_json YotToLocalMigration(const std::string& taskId, const std::vector<std::string>& names,
                                   const std::string& endpoint, const std::string& prefix,
                                   const std::map<std::string, std::string>& dstNames = {}) {
    store.AddBucket(kSrcBucket);
    std::string slice;
    for (const auto& name : names) {
      fakes::StoredObject object;
      object.data = std::make_shared<const std::string>("bytes of " + name);
      slice += fakes::SliceLine(name, "STANDARD", static_cast<int64_t>(object.data.size()),
                                dstNames.contains(name) ? dstNames.at(name) : "");
      store.PutObject(kSrcBucket, name, std::move(object));
    }
    auto item = YotSourceItem(fakes::MigrationItem(Migration(taskId, static_cast<int64_t>(names.size()), slice)));
    item["dstEndpoint"] = endpoint;
    item["dstPrefix"] = prefix;
    return item;
  }

  // Runs the agent until the migration is counted through; the final report.
  ordered_json RunToTheEnd(int64_t expected) {
    auto agent = StartAgent(conf.Set("Agent", "DispatchMaxRetryTimes", "1").Set("Worker", "MigrateMaxRetryTimes", "1"));
    const auto last = WaitForFinalReport(expected);
    agent->Signal(SIGTERM);
    agent->Wait();
    KeepOutput("agent", *agent);
    EXPECT_FALSE(last.is_null()) << agent->Out() << Log("worker.log.wf") << Log("agent.wf.log");
    return last;
  }

  // Every update request the master received is JSON, and no report of the migration counts
  // beyond its total.
  void ExpectReportsAreValidJson(const std::string& taskId, int64_t total) const {
    for (const auto& request : master.Requests(fakes::MasterAction::kUpdate)) {
      EXPECT_FALSE(request.Json().is_null()) << Printable(request.body);
    }
    for (const auto& r : Reports(taskId)) {
      EXPECT_LE(r.value("finishedCount", int64_t{0}) + r.value("failedCount", int64_t{0}), total) << r.dump();
    }
  }

  // Every line of every log file begins as a log line does: one record, one line.
  void ExpectLogLinesUnbroken() const {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.File("log"))) {
      if (!entry.is_regular_file()) continue;
      const std::string text = fakes::ReadFile(entry.path().string());
      size_t start = 0;
      while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        EXPECT_TRUE(line.starts_with("[") && line.find(']') != std::string::npos && line.find('\r') == std::string::npos)
            << entry.path().filename() << ": " << Printable(line);
        start = end + 1;
      }
    }
  }

  // The failed objects of every report of the migration, by name, with their texts.
  std::map<std::string, std::string> FailedObjects(const std::string& taskId = kTaskId) const {
    std::map<std::string, std::string> failed;
    for (const auto& report : Reports(taskId)) {
      for (const auto& item : report["failedTasks"]) failed[item.value("objectName", "")] = item.value("errInfo", "");
    }
    return failed;
  }
};

TEST_F(HostileNames, SliceNamesAreStoredByteForByteOrFailWithTheirText) {
  const auto names = SliceNames();
  master.SetMigrations({YotSourceMigration(names)});
  const auto last = RunToTheEnd(static_cast<int64_t>(names.size()));
  ASSERT_FALSE(last.is_null());

  const auto failed = FailedObjects();
  int64_t stored = 0;
  for (const auto& name : names) {
    const auto object = store.GetObject(kDstBucket, name);
    if (failed.contains(name)) {
      EXPECT_FALSE(object) << Printable(name) << " is reported failed but stored";
      EXPECT_FALSE(failed.at(name).empty()) << Printable(name);
    } else {
      ASSERT_TRUE(object) << Printable(name) << " is neither stored nor reported failed";
      EXPECT_EQ(object->data.str(), objects[name]) << Printable(name);
      ++stored;
    }
  }
  for (const auto& [name, text] : failed) std::cerr << "failed: " << Printable(name) << ": " << text << "\n";
  EXPECT_EQ(last["finishedCount"], stored);
  EXPECT_EQ(last["failedCount"], static_cast<int64_t>(names.size()) - stored);
  EXPECT_EQ(last["totalBytes"], TotalBytes());
  ExpectReportsAreValidJson(kTaskId, static_cast<int64_t>(names.size()));
  ExpectLogLinesUnbroken();
}

TEST_F(HostileNames, ALocalDestinationIsNeverLeft) {
  const std::string prefix = dir.File("out");
  const std::string outside = dir.File("outside");
  std::filesystem::create_directories(outside);
  // Written below the prefix: plain, nested, a leading "/" (joined as "//"), CR and LF.
  const std::vector<std::string> inside = {"plain.txt", "nested/deep/file.txt", "/leading", "cr\rlf\nname"};
  // Refused: ".." elements that climb out or back, the prefix itself, a NUL byte.
  const std::vector<std::string> refused = {"../outside/escape-1", "a/../../outside/escape-2", "a/../b", "a/..",
                                            "nul\0../../outside/escape-3"s};
  std::vector<std::string> names = inside;
  names.insert(names.end(), refused.begin(), refused.end());
  // A destination endpoint in lower case is local too, but the name is not joined to the
  // prefix: the line's destination name would be written wherever it points.
  const std::string lowerName = "lower-case.txt";
  master.SetMigrations({YotToLocalMigration(kTaskId, names, "FILESYSTEM", prefix),
                        YotToLocalMigration("rel-2", {lowerName}, "filesystem", prefix,
                                            {{lowerName, outside + "/escape-4"}})});
  auto agent = StartAgent(conf.Set("Agent", "DispatchMaxRetryTimes", "1").Set("Worker", "MigrateMaxRetryTimes", "1"));
  const bool done = WaitForDone(kTaskId, 60s) && WaitForDone("rel-2", 60s);
  agent->Signal(SIGTERM);
  agent->Wait();
  KeepOutput("agent", *agent);
  ASSERT_TRUE(done) << Log("worker.log.wf") << Log("agent.wf.log");

  for (const auto& name : inside) {
    EXPECT_EQ(fakes::ReadFile(prefix + "/" + name), "bytes of " + name) << Printable(name);
  }
  EXPECT_TRUE(std::filesystem::is_empty(outside)) << "written outside the destination prefix";
  EXPECT_FALSE(std::filesystem::exists(prefix + "/nul")) << "a NUL byte cut the path short";

  const auto last = LastReport(kTaskId);
  EXPECT_EQ(last["finishedCount"], inside.size());
  EXPECT_EQ(last["failedCount"], refused.size());
  const auto failed = FailedObjects();
  for (const auto& name : refused) {
    ASSERT_TRUE(failed.contains(name)) << Printable(name);
    EXPECT_NE(failed.at(name).find("please check again"), std::string::npos) << failed.at(name);
  }
  const auto lower = LastReport("rel-2");
  EXPECT_EQ(lower["finishedCount"], 0);
  EXPECT_EQ(lower["failedCount"], 1);
  // Named once, by the report that counted it, which need not be the last.
  const auto lowerFailed = FailedObjects("rel-2");
  ASSERT_TRUE(lowerFailed.contains(lowerName)) << lower.dump();
  EXPECT_NE(lowerFailed.at(lowerName).find("is outside the destination prefix"), std::string::npos);
  ExpectReportsAreValidJson(kTaskId, static_cast<int64_t>(names.size()));
  ExpectReportsAreValidJson("rel-2", 1);
  ExpectLogLinesUnbroken();
}

TEST_F(HostileNames, NamesFromALocalListingAreStoredByteForByte) {
  // A local file name holds any byte but "/" and NUL; a path may be far longer than a name.
  const std::string src = dir.File("src");
  const std::string longDirs = std::string(200, 'd') + "/" + std::string(200, 'e') + "/" + std::string(200, 'f') + "/" +
                               std::string(200, 'g') + "/" + std::string(200, 'h');
  const std::vector<std::string> names = {"plain.txt",     "cr\rname",        "lf\nname",        "trailing-lf\n",
                                          "trailing space ", " leading space", "invalid-\xff\xfe\xc3(",
                                          "a b+c%2F.txt",  longDirs + "/" + std::string(100, 'n')};
  for (const auto& name : names) {
    std::filesystem::create_directories(std::filesystem::path(src + "/" + name).parent_path());
    dir.Write("src/" + name, "bytes of " + name);
  }
  master.SetUploadSTS({"tmp-ak", "tmp-sk", "tmp-token", "tmp-bucket"});
  store.AddCredentials("tmp-ak", "tmp-sk", "tmp-token");
  store.AddBucket("tmp-bucket");
  auto item = fakes::MigrationItem(Migration(kTaskId, 0, ""));
  item["srcProvider"] = "FILESYSTEM";
  item["srcPrefix"] = src + "/";
  item["dstPrefix"] = "backup";
  item["listFileSliceUrl"] = "";
  item["listFileSliceName"] = "";
  master.SetMigrations({item});
  auto agent = StartAgent(conf.Set("Agent", "AgentTempBucketEndpoint", "http://" + store.Endpoint()));
  const bool done = WaitForDone(kTaskId, 60s);
  agent->Signal(SIGTERM);
  agent->Wait();
  KeepOutput("agent", *agent);
  ASSERT_TRUE(done) << Log("worker.log.wf") << Log("agent.wf.log");

  for (const auto& name : names) {
    EXPECT_EQ(Stored("backup/" + name), "bytes of " + name) << Printable(name);
  }
  const auto last = LastReport(kTaskId);
  EXPECT_EQ(last["finishedCount"], names.size());
  EXPECT_EQ(last["failedCount"], 0) << last["failedTasks"].dump();
  ExpectReportsAreValidJson(kTaskId, static_cast<int64_t>(names.size()));
  ExpectLogLinesUnbroken();
}

}  // namespace
}  // namespace reliability
