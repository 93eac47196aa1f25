#pragma once

#include <atomic>

#include "logging/logengine/bounded_queue.h"
#include "logging/logengine/log_record.h"

namespace logengine {

using RecordQueue = BoundedQueue<RecordRef>;

// The process-wide queue settings of one variant.
struct QueueSettings {
  // Capacity of each writer's queue, read when the writer is created.
  std::atomic<int>* buffer_length = nullptr;
  // True: a log call waits while the queue is full; false: the record is discarded.
  std::atomic<bool>* with_blocking = nullptr;
};

// The queue rule of every writer: a full queue either waits or discards, as the variant's
// setting says at the moment of the call.
inline void Enqueue(const QueueSettings& settings, RecordQueue& queue, RecordRef record) {
  if (settings.with_blocking->load(std::memory_order_relaxed)) {
    queue.Push(std::move(record));
  } else {
    queue.TryPush(std::move(record));
  }
}

}  // namespace logengine
