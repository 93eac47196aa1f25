#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fakes {

// The bytes of a stored object, shared read-only: one buffer, or the parts it was joined
// from, so that completing a multipart upload copies nothing and needs no fresh memory.
class ObjectBytes {
 public:
  ObjectBytes() = default;
  ObjectBytes(std::shared_ptr<const std::string> whole);  // NOLINT: the usual case
  explicit ObjectBytes(std::vector<std::shared_ptr<const std::string>> pieces);

  size_t size() const { return ends_.empty() ? 0 : ends_.back(); }

  // Hands the bytes [offset, offset + n) to `write`, a piece at a time; the range must lie
  // within the object.
  void Write(size_t offset, size_t n, const std::function<void(const char*, size_t)>& write) const;
  std::string Slice(size_t offset, size_t n) const;
  // The whole object, copied.
  std::string str() const { return Slice(0, size()); }

 private:
  std::vector<std::shared_ptr<const std::string>> pieces_;
  std::vector<size_t> ends_;  // the offset just past each piece
};

}  // namespace fakes
