#pragma once

#include <chrono>
#include <memory>

namespace logengine {

// Something that holds queued log lines and can wait until they are written.
class Drainable {
 public:
  virtual ~Drainable() = default;
  // Waits until everything queued before the call has been handled, or the deadline has
  // passed; true when drained.
  virtual bool WaitDrained(std::chrono::steady_clock::time_point deadline) = 0;
};

// Every log writer of the process registers its queue here when it starts.
void RegisterForFlush(std::weak_ptr<Drainable> queue);

// The exit path's flush: waits until every log writer of both roles has written what was
// queued when the call began, for at most `budget` in all; true when everything drained.
bool FlushAll(std::chrono::milliseconds budget = std::chrono::seconds(1));

}  // namespace logengine
