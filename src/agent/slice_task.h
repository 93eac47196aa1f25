#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/transfer_task.h"
#include "platform/error.h"

namespace agent {

// The fields of one object-list line: trimmed of surrounding white space, then split at
// every single space (two spaces in a row give an empty field). Empty for a blank line.
std::vector<std::string> SplitSliceLine(std::string_view line);
// The same into `fields`, whose strings keep their storage from one line to the next.
void SplitSliceLine(std::string_view line, std::vector<std::string>& fields);

// Whether a split line names an object: at least name, storage class and size.
inline bool IsTaskLine(const std::vector<std::string>& fields) { return fields.size() >= 3; }

// The size field: decimal with an optional sign, 0 when it does not parse. A negative size,
// or one beyond the int64 range, names no object that can be copied or charged to a budget,
// and fails.
platform::Result<int64_t> ParseSliceSize(std::string_view text);

// The source type of a migration's tasks: the provider's type, with local-file-system
// destinations turning yot sources into 14 and file-system sources into 15.
int32_t SliceSourceType(std::string_view provider, std::string_view dst_endpoint);

// Whether a source type's adapter reads the object at the task's URL (HTTP and qarmo
// sources), so that its slice lines are URL lines.
bool IsURLSource(int32_t src_type);

// What every task made from one migration's slice shares. `prototype` holds the migration's
// fields, shared by all the tasks; each line fills in names, class, size, URL, offset, times
// and the transfer id.
struct SliceTaskSource {
  std::shared_ptr<common::TaskPrototype> prototype = std::make_shared<common::TaskPrototype>();
  // The source is read by URL (IsURLSource): the first field is a URL.
  bool url_list = false;
  // URL lists: the object name is the whole URL path instead of its last element.
  bool keep_path = false;
};

// One task line into one transfer task, made at `now` (Unix seconds); `offset` is the slice
// position just after the line. A line whose size fails gives a task that ended failed with
// the reason, which never reaches the pool.
std::shared_ptr<common::TransferTask> MakeSliceTask(const SliceTaskSource& source,
                                                    const std::vector<std::string>& fields,
                                                    int64_t offset, int64_t now);

}  // namespace agent
