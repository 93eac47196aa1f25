/*
 * Turns the fields of one object-list line into a transfer task. SplitSliceLine cuts a line into
 * fields, and MakeSliceTask reads the name, storage class and size fields into a task that shares
 * the migration's prototype. For URL-list sources, ApplyURLRule takes the object name from the
 * URL's decoded path, which DecodedURLPath supplies. SliceSourceType and IsURLSource decide, from
 * the provider and the destination, which of these two naming paths a migration's lines follow.
 */
#include "agent/slice_task.h"


#include "agent/slice_url.h"
#include "common/codes.h"
#include "common/task_server.h"
#include "logging/agentlog/log.h"
#include "platform/ascii.h"
#include "platform/query_escape.h"
#include "platform/sprintf.h"

namespace agent {
namespace {

using agentlog::log::Logger;

// The object name and source URL of a URL line; an unusable URL makes an error task
// named by the whole text.
void ApplyURLRule(const SliceTaskSource& source, const std::string& text, common::TransferTask& task) {
  const std::string& id = source.prototype->MigTaskInfoID;
  Logger.Debug("[task:%s] this is an url file list task", id);
  // A refused URL still yields a task: it is flagged ErrTask and named by the whole line text.
  auto fail = [&](const std::string& why) {
    Logger.Warn("[task:%s] %s", id, why);
    task.ErrTask = true;
    task.SrcObjectName = text;
  };
  auto path = DecodedURLPath(text);
  if (!path) return fail(platform::Sprintf("parse url fail, err:%s", path.error().Message()));
  if (source.keep_path) {
    const size_t first = path->find_first_not_of('/');
    task.SrcObjectName = first == std::string::npos ? std::string() : path->substr(first);
    task.SrcObjectURL = text;
    return;
  }
  // Otherwise the name is the last path element ("c.txt" in that example), so a path that is empty
  // or ends in "/" has no name and fails.
  if (path->empty() || path->back() == '/') return fail("wrong url path");
  task.SrcObjectName = path->substr(path->rfind('/') + 1);
  task.SrcObjectURL = text;
}

}  // namespace

std::vector<std::string> SplitSliceLine(std::string_view line) {
  std::vector<std::string> fields;
  SplitSliceLine(line, fields);
  return fields;
}

void SplitSliceLine(std::string_view line, std::vector<std::string>& fields) {
  line = platform::TrimAscii(line);
  size_t count = 0;
  // Each pass takes the text up to the next single space and starts the next field just after it,
  // so "a  b" yields "a", "", "b". Strings already in fields are reused through assign, missing
  // ones are appended, and the vector is then cut to the count.
  for (; !line.empty(); ++count) {
    const size_t space = line.find(' ');
    if (count == fields.size()) fields.emplace_back();
    fields[count].assign(line.substr(0, space));
    line.remove_prefix(space == std::string_view::npos ? line.size() : space + 1);
  }
  fields.resize(count);
}

platform::Result<int64_t> ParseSliceSize(std::string_view text) {
  const std::string_view field = text;
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  int64_t value = 0;
  bool beyond = false;
  for (const char c : text) {
    // Any non-digit returns 0 at once, as does empty text or a bare sign; "12x" gives 0, not 12.
    if (c < '0' || c > '9') return 0;
    // Overflow is only flagged, so the loop goes on checking the remaining characters; a later
    // non-digit still returns 0 rather than the range error.
    if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, c - '0', &value)) beyond = true;
  }
  // "-0" passes as 0, since only a nonzero negative value fails.
  if (negative && value != 0) return platform::Fail(platform::Sprintf("object size %s is negative", field));
  if (beyond) return platform::Fail(platform::Sprintf("object size %s is beyond the int64 range", field));
  return value;
}

int32_t SliceSourceType(std::string_view provider, std::string_view dst_endpoint) {
  const int32_t type = common::CloudType(provider);
  // Only a destination equal to the file-system provider, compared in upper case, remaps the type;
  // every other type passes through unchanged.
  if (platform::AsciiUpper(dst_endpoint) != common::kFileSystemProvider) return type;
  if (type == common::MigrateFromFSToYOT) return common::MigrateFromFSToFS;
  if (type == common::MigrateFromYOTToYOT) return common::MigrateFromYOTToFS;
  return type;
}

bool IsURLSource(int32_t src_type) {
  return src_type == common::MigrateFromHTTPToYOT || src_type == common::MigrateFromQARMOToYOT;
}

std::shared_ptr<common::TransferTask> MakeSliceTask(const SliceTaskSource& source,
                                                    const std::vector<std::string>& fields,
                                                    int64_t offset, int64_t now) {
  // Requires at least three fields (IsTaskLine); fields[0] to fields[2] are read without a check.
  auto task = std::make_shared<common::TransferTask>(source.prototype);
  auto unescaped = platform::QueryUnescape(fields[0]);
  if (!unescaped) {
    Logger.Warn("[task:%s] Unescape srcObjectName err:%s", source.prototype->MigTaskInfoID,
                unescaped.error().Message());
  }
  // When the escape fails to decode, the failure is logged and the raw field is used as the name.
  std::string name = unescaped ? std::move(*unescaped) : fields[0];
  if (source.url_list) {
    ApplyURLRule(source, name, *task);
  } else {
    task->SrcObjectName = std::move(name);
  }
  task->SrcStorageClass = fields[1];
  std::string dst_name = common::FindDstObjectNameForHttp(fields);
  // DstObjectName is left unset when it equals the source name.
  if (dst_name != task->SrcObjectName) task->DstObjectName = std::move(dst_name);
  task->Offset = offset;
  task->TaskCreatetime = now;
  auto size = ParseSliceSize(fields[2]);
  if (size) {
    task->ObjectSize = *size;
  } else {
    // A bad size does not drop the line: the task is still created, then failed with the parse
    // error.
    task->failAtOnce(size.error().Message());
  }
  return task;
}

}  // namespace agent
