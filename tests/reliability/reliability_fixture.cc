/*
 * Builds a deployment for fault tests: objects with deterministic bytes served by the fake source,
 * one URL-list migration over them handed to the fake master, and a SecretScan that learns each
 * URL query and key as it is created. A test adds objects and unusable lines, scripts the
 * migration, runs the agent and waits for the final report. TearDown then searches the log
 * directory, the kept process output and the master's requests.
 */
#include "tests/reliability/reliability_fixture.h"

#include <set>

namespace reliability {
namespace {

// Seeds a state from the name by xor and multiply, then steps it linearly once per output byte and
// keeps its top byte, so equal names always give equal bytes.
std::string Content(const std::string& name, size_t size) {
  std::string out(size, '\0');
  uint32_t x = 2166136261u;
  for (char c : name) x = (x ^ static_cast<unsigned char>(c)) * 16777619u;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1664525u + 1013904223u;
    out[i] = static_cast<char>(x >> 24);
  }
  return out;
}

}  // namespace

FaultDeployment::FaultDeployment() {
  // SecretScan drops any value shorter than four bytes, so a shorter token would go unsearched.
  secrets_.Secret("destination access key", "dst-ak")
      .Secret("destination secret key", "dst-sk")
      .Secret("agent secret key", "agent-sk")
      .Secret("task-service token", conf.Get("Agent", "SecurityToken"));
}

void FaultDeployment::TearDown() {
  secrets_.Directory(dir.File("log"));
  for (const auto& [name, text] : outputs_) secrets_.Text(name, text);
  secrets_.MasterRequests(master.Requests());
  EXPECT_TRUE(secrets_.Findings().empty()) << secrets_.Report();
}

// For "a.bin" this registers the query "X-Sig=source-url-secret-a.bin&Expires=99" and its X-Sig
// value; "99" is under eight bytes, so it is no needle on its own.
const std::string& FaultDeployment::AddObject(const std::string& name, size_t size) {
  std::string bytes = Content(name, size);
  source.Put("/src/" + name, bytes);
  secrets_.UrlQuery(source.Url("/src/" + name) + SourceQuery(name));
  return objects[name] = std::move(bytes);
}

void FaultDeployment::AddUnusableLine(const std::string& url) {
  secrets_.UrlQuery(url);
  const size_t authority = url.find("://") + 3;
  const size_t colon = url.find(':', authority);
  const size_t at = url.find('@', authority);
  if (colon < at && at != std::string::npos) {
    secrets_.Secret("password of an unusable line", url.substr(colon + 1, at - colon - 1));
  }
  unusableLines.push_back(url);
}

void FaultDeployment::ScriptMigration(const std::map<std::string, int64_t>& listedSizes, size_t firstSlice) {
  master.SetMigrations({UrlMigrationItem(listedSizes, firstSlice)});
}

// The n-th object in name order goes to the current slice while n < firstSlice: with firstSlice 2
// and objects a, b, c, slice 0 lists a and b and slice 1 lists c. Unusable lines always join slice
// 0, and the migration's count from LineCount covers both slices.
nlohmann::ordered_json FaultDeployment::UrlMigrationItem(const std::map<std::string, int64_t>& listedSizes,
                                                         size_t firstSlice) {
  std::string slices[2];
  size_t n = 0;
  for (const auto& [name, bytes] : objects) {
    const auto listed = listedSizes.find(name);
    slices[n++ < firstSlice ? 0 : 1] +=
        fakes::SliceLine(source.Url("/src/" + name) + SourceQuery(name), "STANDARD",
                         listed != listedSizes.end() ? listed->second : static_cast<int64_t>(bytes.size()));
  }
  for (const std::string& line : unusableLines) slices[0] += fakes::SliceLine(line, "STANDARD", 1);
  if (!slices[1].empty()) {
    const std::string next = std::string(kTaskId) + "-1";
    source.Put("/lists/" + next, slices[1]);
    master.QueueNextSlice(kTaskId, next, source.Url("/lists/" + next));
  }
  return fakes::MigrationItem(Migration(kTaskId, LineCount(), slices[0]));
}

nlohmann::ordered_json FaultDeployment::YotSourceItem(nlohmann::ordered_json item) const {
  item["srcProvider"] = "YOT";
  item["srcBucket"] = kSrcBucket;
  item["srcEndpoint"] = "http://" + store.Endpoint();
  item["SrcAkEncrypt"] = Keys().EncryptBase64("dst-ak");
  item["SrcSkEncrypt"] = Keys().EncryptBase64("dst-sk");
  return item;
}

// Only the newest report is judged, and last is written only once that report qualifies.
nlohmann::ordered_json FaultDeployment::WaitForFinalReport(int64_t expected, std::chrono::milliseconds timeout) const {
  nlohmann::ordered_json last;
  fakes::Eventually(
      [&] {
        const auto reports = Reports(kTaskId);
        if (reports.empty()) return false;
        const auto& r = reports.back();
        if (!r.value("dispatchDone", false)) return false;
        if (r.value("finishedCount", int64_t{0}) + r.value("failedCount", int64_t{0}) < expected) return false;
        last = r;
        return true;
      },
      timeout);
  return last;
}

// Compares finishedCount with objects alone, so a test with unusable lines, which end failed,
// cannot use this check.
void FaultDeployment::ExpectEveryObjectDone(const nlohmann::ordered_json& last) const {
  EXPECT_EQ(last["finishedCount"], objects.size());
  EXPECT_EQ(last["failedCount"], 0);
  EXPECT_EQ(last["totalBytes"], TotalBytes());
  EXPECT_EQ(last["failedTasks"], nlohmann::ordered_json::array());
  ExpectStoredExceptFailed();
  ExpectNoReportOvercounts();
}

void FaultDeployment::ExpectStoredExceptFailed(const std::set<std::string>& failed) const {
  for (const auto& [name, bytes] : objects) {
    const std::string stored = Stored(name);
    if (failed.contains(name)) {
      EXPECT_EQ(stored, "<missing>") << name;
    } else {
      // Prints sizes rather than the stored bytes, which can be megabytes.
      EXPECT_TRUE(stored == bytes) << name << ": stored " << stored.size() << " bytes, source has " << bytes.size();
    }
  }
}

// Checks every report, not only the last, against a total that includes unusable lines.
void FaultDeployment::ExpectNoReportOvercounts() const {
  const int64_t total = LineCount();
  for (const auto& r : Reports(kTaskId)) {
    EXPECT_LE(r.value("finishedCount", int64_t{0}) + r.value("failedCount", int64_t{0}), total) << r.dump();
  }
}

int64_t FaultDeployment::LineCount() const { return static_cast<int64_t>(objects.size() + unusableLines.size()); }

int64_t FaultDeployment::TotalBytes() const {
  int64_t sum = 0;
  for (const auto& [name, bytes] : objects) sum += static_cast<int64_t>(bytes.size());
  return sum;
}

std::string FaultDeployment::SourceQuery(const std::string& name) {
  return "?X-Sig=source-url-secret-" + name + "&Expires=99";
}

void FaultDeployment::KeepOutput(const std::string& name, const fakes::AgentProcess& process) {
  outputs_[name + " stdout"] = process.Out();
  outputs_[name + " stderr"] = process.Err();
}

}  // namespace reliability
