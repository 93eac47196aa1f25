#pragma once

#include <string>
#include <vector>

namespace worker::testing {

// Every message the worker-role main logger takes from now on, at all levels, kept in memory
// (installed once per process, before the calling test starts threads).
class WorkerLogCapture {
 public:
  WorkerLogCapture();  // starts empty
  std::vector<std::string> Messages() const;
  // Whether any message contains the text.
  bool Contains(const std::string& text) const;
};

}  // namespace worker::testing
