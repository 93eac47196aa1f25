#pragma once

#include <string>

#include "common/task_info.h"

// How the worker's log lines name a task. A URL line the agent could not use names its task
// by the line's whole text (its object names, and its transfer id, which embeds the source
// name), and that text may carry a signature in its query or a password in its user
// information; log lines show it without either, as the agent shows it.
namespace worker {

// The text of the unusable URL line that names the task; empty for every other task.
std::string UnusableUrlLine(const common::TaskInfo& taskInfo);

// `text` with every appearance of `line` shown without its query and user information;
// unchanged for an empty line.
std::string HideUrlLine(std::string text, const std::string& line);

// The task as log lines show it: names and transfer id with the unusable line hidden. Key
// fields are masked by the record's own formatting.
common::TaskInfo LoggedTaskInfo(const common::TaskInfo& taskInfo);

}  // namespace worker
