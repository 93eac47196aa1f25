/*
 * Lifts the soft open-file limit to the hard limit, unless it cannot be read or already matches.
 */
#include "agent_main/descriptor_limit.h"

#include <sys/resource.h>

namespace agent_main {

void RaiseDescriptorLimit() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == files.rlim_max) return;
  files.rlim_cur = files.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &files);
}

}  // namespace agent_main
