/*
 * Formats, parses and writes workloads: Describe uses the largest binary unit dividing the size
 * exactly, ParseWorkload splits at the first and last colon, WriteObjects fills files from a 1 MiB
 * block.
 */
#include "bench/workload.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace bench {

std::string Workload::Describe() const {
  std::string unit;
  // 4096 divides by 2^10 but not 2^20, giving "4 KiB"; a size of 0 divides by all and gives "0
  // GiB".
  if (size % (1 << 30) == 0) unit = std::to_string(size >> 30) + " GiB";
  else if (size % (1 << 20) == 0) unit = std::to_string(size >> 20) + " MiB";
  else if (size % (1 << 10) == 0) unit = std::to_string(size >> 10) + " KiB";
  else unit = std::to_string(size) + " B";
  return std::to_string(count) + " x " + unit;
}

Workload ParseWorkload(const std::string& text) {
  Workload w;
  const size_t a = text.find(':'), b = text.rfind(':');
  w.name = text.substr(0, a);
  w.count = std::atoi(text.substr(a + 1, b - a - 1).c_str());
  w.size = std::atoll(text.substr(b + 1).c_str());
  return w;
}

bool WriteObjects(const std::string& dir, const Workload& workload) {
  const std::string block(1 << 20, 'x');
  for (int i = 0; i < workload.count; ++i) {
    std::ofstream out(dir + "/" + workload.ObjectName(i), std::ios::binary);
    // A 2.5 MiB object takes two full blocks and one half block; a size of 0 leaves an empty file.
    for (int64_t left = workload.size; left > 0; left -= static_cast<int64_t>(block.size())) {
      out.write(block.data(), std::min<int64_t>(left, static_cast<int64_t>(block.size())));
    }
    if (!out) return false;
  }
  return true;
}

void RemoveObjects(const std::string& dir, const Workload& workload) {
  for (int i = 0; i < workload.count; ++i) std::filesystem::remove(dir + "/" + workload.ObjectName(i));
}

}  // namespace bench
