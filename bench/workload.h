#pragma once

#include <cstdint>
#include <string>

namespace bench {

// A set of equal-sized objects named "<name>-<i>".
struct Workload {
  std::string name;
  int count = 0;
  int64_t size = 0;

  std::string ObjectName(int i) const { return name + "-" + std::to_string(i); }
  // "10000 x 4 KiB".
  std::string Describe() const;
};

// NAME:COUNT:SIZE.
Workload ParseWorkload(const std::string& text);

// Writes the objects as files into dir, or removes them again.
bool WriteObjects(const std::string& dir, const Workload& workload);
void RemoveObjects(const std::string& dir, const Workload& workload);

}  // namespace bench
