#pragma once

#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace fakes {

// Storage for large bodies that stays mapped once used. Pages touched for the first time
// cost far more than the bytes written into them (on virtual machines many times more than
// computing the body's MD5), so a body takes the buffer of an object or part no longer held,
// such as one it replaced. Buffers of idle bodies are kept up to a byte limit, the oldest making room
// for the newest, so the kept sizes follow the workload; small bodies are left to the
// allocator. Safe for concurrent use; buffers may outlive the store.
class BodyBuffers {
 public:
  explicit BodyBuffers(size_t max_idle_bytes);

  // An empty string with room for at least `size` bytes.
  std::string Take(size_t size);
  // `bytes`, shared read-only; its storage comes back here when its last holder drops it.
  std::shared_ptr<const std::string> Share(std::string bytes);

  // Bodies below this size are not worth keeping.
  static constexpr size_t kSmallestKept = size_t{1} << 20;

 private:
  struct Idle {
    explicit Idle(size_t max_bytes) : max_bytes(max_bytes) {}
    void Give(std::string bytes);

    const size_t max_bytes;
    std::mutex mu;
    std::multimap<size_t, std::string> by_capacity;
    // The same buffers in the order they were given back, oldest first.
    std::list<std::multimap<size_t, std::string>::iterator> by_age;
    size_t bytes = 0;
  };

  std::shared_ptr<Idle> idle_;
};

}  // namespace fakes
