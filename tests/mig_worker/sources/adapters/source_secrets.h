#pragma once

// The secret check of the source adapter tests: every test of the binary ends with a scan of
// what the worker logged during it for the source-store keys and tokens the binary's tests
// hand out, in clear and query-escaped; a finding fails the test and names the secret by its
// label only.
//
//   const bool kScanned = worker::testing::ScanWorkerLogsFor({{"COS secret key", kSk}});

#include <string>
#include <vector>

namespace worker::testing {

struct SourceSecret {
  std::string label;
  std::string value;
};

// Adds secrets to the binary's scan; call from a namespace-scope initializer of each test file
// that uses them. Always true.
bool ScanWorkerLogsFor(std::vector<SourceSecret> secrets);

}  // namespace worker::testing
