#pragma once

// A migration's object-list slice files: their local names, where they live in DataPath,
// which of them stay with the record, their removal, and the reader of one slice.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/migration_record.h"
#include "platform/error.h"

namespace agent {

// The local name of a slice the master names `named`: that name when it names a file; else,
// for a slice the master named by URL alone, a name derived from the record's ListFileSliceURL
// (set it first), which always names a file, so no slice is left without one.
std::string SliceFileName(const MigrationTaskInfo& record, const std::string& named);

// The longest file name the common Linux file systems take, in bytes.
inline constexpr size_t kNameMax = 255;
// What a download appends to a slice's name while it writes.
inline constexpr char kPartialSuffix[] = ".part";

// `name` when it is at most `limit` bytes; else its start, cut to leave room for "%h" and a
// digest of `identity` under `key`, so that names too long for a file still name one file
// each. The cut splits neither a percent escape nor a UTF-8 character.
std::string FitFileName(std::string name, size_t limit, std::string_view key, std::string_view identity);

// Every local file of a migration lives in a folder of dataPath of its own,
// "migration-" followed by the query-escaped migration id: the master may give different
// migrations slices of the same name, and the files of one must never be taken for another's.
// An id too long for one file name is fitted (FitFileName, a digest of the whole id), so
// every id has a folder of its own.
std::string MigrationDirName(const std::string& taskId);
// The file name of a slice named `name` (its last path element): the name itself when it
// leaves room for the download's ".part", else fitted, with a digest of the whole name.
std::string SliceFileNameInDir(const std::string& name);
// The base of the listing's slice names ("<base>_<n>"): the last path element of
// GenFileSystemLocalListFileName(record), fitted so that every slice name, numbered up to ten
// digits, is one SliceFileNameInDir keeps as it is. None when that element is empty, "." or "..".
std::optional<std::string> ListingBaseName(const MigrationTaskInfo& record);
std::string MigrationDir(const std::string& taskId, const std::string& dataPath);
// The migration's folder joined with SliceFileNameInDir of the last path element of name;
// none when that element is empty, "." or "..".
std::optional<std::string> FileInMigrationDir(const std::string& taskId, const std::string& name,
                                              const std::string& dataPath);
// The file of the record's current slice: FileInMigrationDir of LocalTaskFileName, so a name
// from the master cannot point outside the migration's folder, and one too long for a file
// still names one. None when the name is empty, or (logged at WARNING) when its last element
// is empty, "." or "..".
std::optional<std::string> SlicePath(const MigrationTaskInfo& record, const std::string& dataPath);
// dataPath joined with the last path element of name; none when that element is empty, "."
// or "..". The master knows a migration's local files by these paths.
std::optional<std::string> FileInDataPath(const std::string& name, const std::string& dataPath);
// Where earlier versions kept the record's current slice: dataPath joined with the last path
// element of LocalTaskFileName, shared by every migration given that name.
std::optional<std::string> LegacySlicePath(const MigrationTaskInfo& record, const std::string& dataPath);
// Whether the record's current slice is one that this agent's listing of the migration
// writes: the listing's base name, "_" and a slice number. Such a slice exists only in
// dataPath, so it is kept until the master has moved on to the next slice or the migration
// is done, across registrations and restarts.
bool IsListingSlice(const MigrationTaskInfo& record);
// The same for any file name of the record's folder.
bool IsListingSliceName(const MigrationTaskInfo& record, const std::string& fileName);
// Slices whose path ends in "data" are kept when a record is dropped or read to its end.
bool IsKeptSlice(const std::string& path);
// The slice file to delete when the record goes away (dropped, rebuilt from the master's
// checkpoint, or the agent stops): none when it has no slice path, its name is kept, or it
// is a listing slice of a migration that is not done.
std::optional<std::string> SliceToDeleteWithRecord(const MigrationTaskInfo& record, const std::string& dataPath);
// Removes the slice file when it exists; refuses anything but a regular file, so a directory
// or a link is never removed.
platform::Result<void> RemoveSliceFile(const std::string& path);
// Removes the migration's folder once nothing is left in it; an error other than a folder
// still holding files, or none at all, is logged.
void RemoveMigrationDir(const std::string& taskId, const std::string& dataPath);
// Removes the files in the record's folder (a download cut short, slices of earlier turns,
// its listing's slices once it is done) but for those kept with the record (names ending in
// "data", the listing's slices of a migration that is not done), then the folder once empty.
void RemoveMigrationFolder(const MigrationTaskInfo& record, const std::string& dataPath);


// Reads an object-list slice line by line from a byte offset through a 4096-byte buffer.
// A line is returned with its line feed; bytes after the last line feed are never a line.
class SliceFile {
 public:
  // Opens the file and positions it at `offset`.
  static platform::Result<SliceFile> Open(const std::string& path, int64_t offset);
  ~SliceFile();
  SliceFile(SliceFile&& other) noexcept;
  SliceFile& operator=(SliceFile&&) = delete;

  // The next line, or nullopt at the end of the file.
  platform::Result<std::optional<std::string>> NextLine();
  // Once NextLine has met the end of the file: the bytes after the last line feed, which
  // are no line; only their first kTailKept when there are more.
  const std::string& tail() const { return tail_; }
  // How many bytes follow the last line feed.
  int64_t tailBytes() const { return tailBytes_; }

  // A line grown this long is looked ahead of for its line feed, so that a last line without
  // one, however long, is measured instead of held.
  static constexpr size_t kTailKept = 64 * 1024;

 private:
  explicit SliceFile(int fd) : fd_(fd) {}
  platform::Result<bool> Fill();
  // Whether a line feed follows the buffer in the file; when none does, the bytes to the end
  // of the file are counted into tailBytes_. The file's position stays where it was.
  platform::Result<bool> FeedAhead();

  int fd_ = -1;
  char buffer_[4096];
  size_t begin_ = 0;
  size_t end_ = 0;
  std::string tail_;
  int64_t tailBytes_ = 0;
};

}  // namespace agent
