/*
 * Keeps an object's bytes as shared pieces with a running end offset per piece. A read finds its
 * first piece by binary search and walks forward from there; Slice and str gather their bytes
 * through Write.
 */
#include "tests/fakes/yot/object_bytes.h"

#include <algorithm>

namespace fakes {

ObjectBytes::ObjectBytes(std::shared_ptr<const std::string> whole)
    : ObjectBytes(std::vector<std::shared_ptr<const std::string>>{std::move(whole)}) {}

// Null and empty pieces are skipped, so ends_ strictly increases, which the upper_bound in Write
// relies on.
ObjectBytes::ObjectBytes(std::vector<std::shared_ptr<const std::string>> pieces) {
  size_t end = 0;
  for (auto& piece : pieces) {
    if (!piece || piece->empty()) continue;
    end += piece->size();
    ends_.push_back(end);
    pieces_.push_back(std::move(piece));
  }
}

void ObjectBytes::Write(size_t offset, size_t n, const std::function<void(const char*, size_t)>& write) const {
  // Finds the first piece whose end lies past offset. With ends 4 and 10, offset 4 lands in piece
  // 1 at within 0.
  auto piece = static_cast<size_t>(std::upper_bound(ends_.begin(), ends_.end(), offset) - ends_.begin());
  for (; n > 0 && piece < pieces_.size(); ++piece) {
    const size_t start = ends_[piece] - pieces_[piece]->size();
    const size_t within = offset - start;
    const size_t take = std::min(n, pieces_[piece]->size() - within);
    write(pieces_[piece]->data() + within, take);
    offset += take;
    n -= take;
  }
}

std::string ObjectBytes::Slice(size_t offset, size_t n) const {
  std::string out;
  out.reserve(n);
  Write(offset, n, [&](const char* data, size_t k) { out.append(data, k); });
  return out;
}

}  // namespace fakes
