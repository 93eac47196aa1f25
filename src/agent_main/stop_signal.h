#pragma once

namespace agent_main {

// Ignores SIGPIPE, so a peer that drops its connection cannot end the process, and takes
// over SIGINT, SIGQUIT and SIGTERM: from now on they no longer end the process but are
// queued in a queue of one slot, where further signals are dropped. Call once, first thing;
// false when the queue could not be made (the stop signals then keep their default).
[[nodiscard]] bool InstallStopSignals();

// Blocks until the first stop signal arrives; returns its number.
int WaitForStopSignal();

}  // namespace agent_main
