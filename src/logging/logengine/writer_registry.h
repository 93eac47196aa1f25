#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace logengine {

// What a registered file writer tells about itself.
class WriterInfo {
 public:
  virtual ~WriterInfo() = default;
  // The file's path as given to the writer.
  virtual std::string Name() const = 0;
  // The records waiting in the writer's queue.
  virtual std::size_t QueueLen() const = 0;
};

// The file writers of one variant in the order of their creation, those whose file could
// not be set up included. It only grows; any thread may read it.
class WriterRegistry {
 public:
  void Add(std::shared_ptr<const WriterInfo> writer);
  std::vector<std::shared_ptr<const WriterInfo>> List() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<const WriterInfo>> writers_;
};

}  // namespace logengine
