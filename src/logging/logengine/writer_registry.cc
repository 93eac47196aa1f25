/*
 * Keeps a variant's writers in a list guarded by one mutex; List returns a copy, so callers
 * iterate without holding the lock.
 */
#include "logging/logengine/writer_registry.h"

#include <utility>

namespace logengine {

void WriterRegistry::Add(std::shared_ptr<const WriterInfo> writer) {
  std::lock_guard lock(mutex_);
  writers_.push_back(std::move(writer));
}

std::vector<std::shared_ptr<const WriterInfo>> WriterRegistry::List() const {
  std::lock_guard lock(mutex_);
  return writers_;
}

}  // namespace logengine
