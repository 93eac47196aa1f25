/*
 * Maps integer positions to file, line and column. A FileSet gives each File a range of Pos values
 * starting at its base. A File records line-start offsets as the scanner reaches them, and
 * PositionFor finds the file by base, then the line by binary search over those starts. One
 * shared_mutex in the set guards every file's line table.
 */
#include "cfgfile/token/position.h"

#include <algorithm>
#include <mutex>

#include "cfgfile/internal/fatal.h"

namespace cfgfile::token {

std::string Position::String() const {
  std::string s = Filename;
  if (IsValid()) {
    if (!s.empty()) s += ":";
    s += std::to_string(Line) + ":" + std::to_string(Column);
  }
  if (s.empty()) s = "-";
  return s;
}

File::File(FileSet* set, std::string name, int base, int size)
    : set_(set), name_(std::move(name)), base_(base), size_(size), lines_{0} {}

void File::AddLine(int offset) {
  std::unique_lock lock(set_->mutex_);
  // Only increasing offsets inside the file are kept, so lines_ stays sorted and free of
  // duplicates.
  if (offset > lines_.back() && offset < size_) lines_.push_back(offset);
}

Position File::PositionFor(Pos p) const {
  if (p == kNoPos) return {};
  std::shared_lock lock(set_->mutex_);
  return positionLocked(p);
}

Position File::positionLocked(Pos p) const {
  // p equal to base_ + size_ is allowed, since it is the end-of-file position.
  if (p < base_ || p > base_ + size_) internal::ProgrammingError("position outside its file");
  const int offset = p - base_;
  // The line is the number of line starts up to and including the offset.
  const auto after = std::upper_bound(lines_.begin(), lines_.end(), offset);
  const int line = static_cast<int>(after - lines_.begin());
  return Position{name_, offset, line, offset - *(after - 1) + 1};
}

int FileSet::Base() const {
  std::shared_lock lock(mutex_);
  return base_;
}

File* FileSet::AddFile(std::string name, int base, int size) {
  std::unique_lock lock(mutex_);
  if (base < base_ || size < 0) internal::ProgrammingError("file base or size out of range");
  files_.push_back(std::unique_ptr<File>(new File(this, std::move(name), base, size)));
  base_ = base + size + 1;  // the end of a file is a position of its own
  File* file = files_.back().get();
  last_.store(file);
  return file;
}

const File* FileSet::fileFor(Pos p) const {
  const File* last = last_.load();
  // The last file asked about is tried first, without a search.
  if (last != nullptr && last->base_ <= p && p <= last->base_ + last->size_) return last;
  // files_ ascends by base, so the file just before the first one starting after p is the only
  // candidate.
  const auto after = std::upper_bound(files_.begin(), files_.end(), p,
                                      [](Pos q, const auto& f) { return q < f->base_; });
  if (after == files_.begin()) return nullptr;
  const File* file = (after - 1)->get();
  // A p past that file's end falls in a gap between files.
  if (p > file->base_ + file->size_) return nullptr;
  last_.store(file);
  return file;
}

Position FileSet::PositionFor(Pos p) const {
  if (p == kNoPos) return {};
  std::shared_lock lock(mutex_);
  const File* file = fileFor(p);
  return file == nullptr ? Position{} : file->positionLocked(p);
}

}  // namespace cfgfile::token
