#pragma once

// Searches what a test run left behind (log files, captured output, the requests the fake
// master received) for the secrets the test handed the system. A finding names the secret by
// its label and the place, never by its value, so the failure message leaks nothing itself.
//
//   reliability::SecretScan scan;
//   scan.Secret("source secret key", "src-sk").UrlQuery(sourceUrl);
//   scan.Directory(logDir).Text("stdout", run.out).MasterRequests(master.Requests());
//   EXPECT_THAT_NO_SECRETS(scan);   // or: EXPECT_TRUE(scan.Findings().empty()) << scan.Report();

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fakes {
struct MasterRequest;
}

namespace reliability {

struct SecretFinding {
  std::string label;  // the secret's label
  std::string where;  // file path, "stdout", "master PUT /v1/agent?update body", ...
  size_t offset = 0;  // byte offset of the hit in that text
};

class SecretScan {
 public:
  // A value that must not appear, in clear or query-escaped. Values shorter than 4 bytes are
  // refused (they would hit by chance); the label is what a finding shows.
  SecretScan& Secret(std::string label, std::string value);
  // The query of the URL (after "?", before "#") and each of its parameter values of 8 bytes
  // or more; a URL without a query adds nothing.
  SecretScan& UrlQuery(std::string_view url);

  SecretScan& Text(std::string where, std::string_view text);
  // A missing file is no finding: logs that were never written leak nothing.
  SecretScan& File(const std::filesystem::path& path);
  // Every regular file below the directory, rotated logs included.
  SecretScan& Directory(const std::filesystem::path& dir);
  // Each request's target, body and headers. Left out: the Authorization header, which
  // carries the agent's own access key id by design, and the objectName of the failed objects
  // in a report, which for a URL list is the URL the master listed itself.
  SecretScan& MasterRequests(const std::vector<fakes::MasterRequest>& requests);

  const std::vector<SecretFinding>& Findings() const { return findings_; }
  // One line per finding, for a failure message.
  std::string Report() const;

 private:
  struct Needle {
    std::string label;
    std::vector<std::string> forms;
  };
  struct FormIndex;

  // Rebuilt when needles were added since the last search.
  const FormIndex& Index();

  std::vector<Needle> needles_;
  std::vector<SecretFinding> findings_;
  std::shared_ptr<const FormIndex> index_;
};

}  // namespace reliability
