#pragma once

// The writer side of a local file-system listing: takes the walked entries from the bounded
// queue, writes them into numbered slice files and uploads each full slice to the temporary
// bucket with a presigned URL for the master.

#include <cstdint>
#include <string>
#include <vector>

#include "logging/logengine/bounded_queue.h"
#include "agent/fs_list.h"
#include "agent/migration_record.h"
#include "platform/error.h"

namespace nuv::yot {
class Client;
}

namespace agent {

inline constexpr size_t kListQueueSlots = 10000;
inline constexpr int64_t kSliceURLExpireSeconds = 36000;

using ListQueue = logengine::BoundedQueue<LocalFileInfo>;

struct SliceWriterSettings {
  std::string taskId;
  std::string basePath;        // slice n is "<basePath>_<n>", its object name the base name
  int64_t maxCountPerFile = 1;  // lines per slice
  int64_t startTime = 0;       // the modification-time window (InTimeWindow)
  int64_t endTime = 0;
  std::vector<std::string> notInclude;
};

class SliceWriter {
 public:
  SliceWriter(SliceWriterSettings settings, nuv::yot::Client& client, std::string bucket);

  // Drains the queue until it is closed, then uploads the last slice. On an error it closes
  // the queue itself, so the walk feeding it stops, and returns that error.
  platform::Result<void> Run(ListQueue& queue);

  // Read once Run has returned.
  const std::vector<FetchInfo>& slices() const { return slices_; }
  const FileSystemListCheckPoint& totals() const { return totals_; }

 private:
  class SliceFile;

  platform::Result<void> write(const LocalFileInfo& entry, SliceFile& open);
  platform::Result<void> finishSlice(SliceFile& open);

  SliceWriterSettings settings_;
  nuv::yot::Client& client_;
  std::string bucket_;
  int64_t lines_ = 0;
  std::vector<FetchInfo> slices_;
  FileSystemListCheckPoint totals_;
};

}  // namespace agent
