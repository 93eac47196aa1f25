/*
 * Keeps a process-wide list of writer queues as weak pointers. RegisterForFlush appends one entry.
 * FlushAll takes the queues still alive and waits on each against one shared deadline, so the
 * whole flush takes at most its budget.
 */
#include "logging/logengine/flush.h"

#include <mutex>
#include <vector>

namespace logengine {
namespace {

struct Registry {
  std::mutex mutex;
  std::vector<std::weak_ptr<Drainable>> queues;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

// The live queues, with the entries of writers that have gone dropped.
std::vector<std::shared_ptr<Drainable>> LiveQueues() {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  std::vector<std::shared_ptr<Drainable>> live;
  // Dead entries are pruned lazily, on each flush, while the live queues are collected under the
  // lock.
  std::erase_if(registry.queues, [&](const std::weak_ptr<Drainable>& entry) {
    auto queue = entry.lock();
    if (!queue) return true;
    live.push_back(std::move(queue));
    return false;
  });
  return live;
}

}  // namespace

void RegisterForFlush(std::weak_ptr<Drainable> queue) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  registry.queues.push_back(std::move(queue));
}

bool FlushAll(std::chrono::milliseconds budget) {
  const auto deadline = std::chrono::steady_clock::now() + budget;
  bool drained = true;
  for (const auto& queue : LiveQueues()) {
    // The wait comes before &&, so every queue is still waited on after one fails. Once the
    // deadline has passed, the remaining waits only check their state.
    drained = queue->WaitDrained(deadline) && drained;
  }
  return drained;
}

}  // namespace logengine
