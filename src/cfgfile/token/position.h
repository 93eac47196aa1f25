#pragma once

#include <atomic>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

namespace cfgfile::token {

// A position inside a file set: the file's base plus a byte offset into the file.
using Pos = int;
inline constexpr Pos kNoPos = 0;

// A position as printed in messages.
struct Position {
  std::string Filename;
  int Offset = 0;  // bytes from the start of the file
  int Line = 0;    // from 1
  int Column = 0;  // bytes from the start of the line, from 1

  bool IsValid() const { return Line > 0; }
  // "file:line:column", "line:column" without a file name, the file name alone when the
  // position is not valid, "-" when it has neither.
  std::string String() const;

  friend bool operator==(const Position&, const Position&) = default;
};

class FileSet;

// One file of a file set, with the offsets of its line starts.
class File {
 public:
  const std::string& Name() const { return name_; }
  int Base() const { return base_; }
  int Size() const { return size_; }

  // Records a line start; an offset not above the last one or not below the size is ignored.
  void AddLine(int offset);

  Pos PosAt(int offset) const { return base_ + offset; }
  // The position must lie within the file.
  Position PositionFor(Pos p) const;

 private:
  friend class FileSet;
  File(FileSet* set, std::string name, int base, int size);
  Position positionLocked(Pos p) const;

  FileSet* set_;
  std::string name_;
  int base_;
  int size_;
  std::vector<int> lines_;  // ascending, the first is 0
};

// The files of one read, each given a range of positions of its own.
class FileSet {
 public:
  FileSet() = default;
  FileSet(const FileSet&) = delete;
  FileSet& operator=(const FileSet&) = delete;

  // The next free base.
  int Base() const;
  // base must not be below Base() and size not negative.
  File* AddFile(std::string name, int base, int size);
  // The zero Position for kNoPos or a position outside every file.
  Position PositionFor(Pos p) const;

 private:
  friend class File;
  const File* fileFor(Pos p) const;

  mutable std::shared_mutex mutex_;
  int base_ = 1;
  std::vector<std::unique_ptr<File>> files_;  // ascending base order
  mutable std::atomic<const File*> last_{nullptr};
};

}  // namespace cfgfile::token
