/*
 * Builds the copy of a task that log lines print. Wherever the text of an unusable URL line
 * appears in the source name, destination name or task id, it is shown without its query and user
 * information.
 */
#include "mig_worker/transfer/logged_task.h"

#include "mig_worker/sources/url_read.h"

namespace worker {

std::string UnusableUrlLine(const common::TaskInfo& taskInfo) {
  // ErrTask marks a task that came from an unusable line, whose SrcObjectName holds that line's
  // whole text.
  return taskInfo.ErrTask ? taskInfo.SrcObjectName : std::string();
}

std::string HideUrlLine(std::string text, const std::string& line) {
  return line.empty() ? text : ScrubSourceUrl(std::move(text), line);
}

common::TaskInfo LoggedTaskInfo(const common::TaskInfo& taskInfo) {
  const std::string line = UnusableUrlLine(taskInfo);
  common::TaskInfo shown = taskInfo;
  shown.SrcObjectName = HideUrlLine(std::move(shown.SrcObjectName), line);
  shown.DstObjectName = HideUrlLine(std::move(shown.DstObjectName), line);
  shown.TaskID = HideUrlLine(std::move(shown.TaskID), line);
  return shown;
}

}  // namespace worker
