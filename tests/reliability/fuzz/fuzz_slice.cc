// Object-list slices: every line read from a slice file, split, sized and made into a task,
// for an object-store migration and for a URL list.
#include <optional>
#include <string>

#include "agent/slice_file.h"
#include "agent/slice_task.h"
#include "tests/reliability/fuzz/fuzz_target.h"
#include "tests/reliability/fuzz/scratch_file.h"

namespace {

agent::SliceTaskSource Source(bool url_list, bool keep_path) {
  agent::SliceTaskSource source;
  source.prototype->MigTaskInfoID = "fuzz";
  source.url_list = url_list;
  source.keep_path = keep_path;
  return source;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::ScratchFile file("slice");
  static const agent::SliceTaskSource kSources[] = {Source(false, false), Source(true, false), Source(true, true)};
  file.Write(data, size);
  auto slice = agent::SliceFile::Open(file.path(), 0);
  if (!slice) return 0;
  size_t offset = 0;
  for (;;) {
    auto line = slice->NextLine();
    if (!line || !*line) break;
    offset += (*line)->size();
    if (offset > size) fuzz::Violated("a slice line goes beyond the file");
    const auto fields = agent::SplitSliceLine(**line);
    if (!agent::IsTaskLine(fields)) continue;
    (void)agent::ParseSliceSize(fields[2]);
    for (const auto& source : kSources) (void)agent::MakeSliceTask(source, fields, static_cast<int64_t>(offset), 0);
  }
  return 0;
}
