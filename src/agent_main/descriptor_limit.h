#pragma once

namespace agent_main {

// Raises the soft limit on open descriptors to the hard limit: the task service caps its
// connections at a share of it, and the transfers hold descriptors of their own. Where the
// limit cannot be raised the process runs with the one it was given.
void RaiseDescriptorLimit();

}  // namespace agent_main
