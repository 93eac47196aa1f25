#pragma once

// A deployment of the agent executable for fault tests: source objects with known bytes, one
// URL-list migration over them, the final report, and the secret check every test ends with.

#include <chrono>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/agent_main/deployment.h"
#include "tests/reliability/secrets/secret_scan.h"

namespace reliability {

using namespace std::chrono_literals;

class FaultDeployment : public fakes::Deployment {
 protected:
  static constexpr const char* kTaskId = "rel-1";
  static constexpr const char* kSrcBucket = "src-bucket";

  FaultDeployment();
  void TearDown() override;

  // Serves an object of `size` bytes whose content depends on its name; its URL carries a
  // signed-looking query that must never leak. Returns the object's bytes.
  const std::string& AddObject(const std::string& name, size_t size);
  // Adds a URL line the agent cannot use (its path names no object) to the slice; its query
  // and the password of its user information must never leak. It ends failed.
  void AddUnusableLine(const std::string& url);
  // Lists every added object, in name order, in the slices of the migration kTaskId and hands
  // them to the master: the first firstSlice objects in its current slice, the others in the
  // next one. listedSizes gives, by name, a size the slice lists instead of the object's.
  void ScriptMigration(const std::map<std::string, int64_t>& listedSizes = {},
                       size_t firstSlice = std::numeric_limits<size_t>::max());
  // The migration ScriptMigration hands to the master, for a test that scripts more than one.
  nlohmann::ordered_json UrlMigrationItem(const std::map<std::string, int64_t>& listedSizes = {},
                                          size_t firstSlice = std::numeric_limits<size_t>::max());
  // A migration item turned into one from kSrcBucket of the fake store, read with the
  // destination's keys.
  nlohmann::ordered_json YotSourceItem(nlohmann::ordered_json item) const;

  // Waits for the report that says the slice is dispatched and every object counted; the last
  // report then. Null on time-out.
  nlohmann::ordered_json WaitForFinalReport(int64_t expected, std::chrono::milliseconds timeout = 60s) const;
  // The final report counts every object done and none failed, with the bytes of all, and
  // every object is stored with its source bytes; no report ever overcounted.
  void ExpectEveryObjectDone(const nlohmann::ordered_json& last) const;
  // Every object except those in `failed` is stored with its source bytes; those are absent.
  void ExpectStoredExceptFailed(const std::set<std::string>& failed = {}) const;
  // No report ever counted more objects than exist.
  void ExpectNoReportOvercounts() const;
  // The bytes of every object, the failed included.
  int64_t TotalBytes() const;
  // The lines of the slice: the objects and the unusable lines.
  int64_t LineCount() const;
  // The query of an object's source URL.
  static std::string SourceQuery(const std::string& name);

  // Output of the processes the test ran, for the secret check.
  void KeepOutput(const std::string& name, const fakes::AgentProcess& process);

  std::map<std::string, std::string> objects;  // name -> bytes
  std::vector<std::string> unusableLines;

 private:
  SecretScan secrets_;
  std::map<std::string, std::string> outputs_;
};

}  // namespace reliability
