#pragma once

#include <functional>

namespace agent_main {

// Ignores SIGPIPE, so a peer that drops its connection cannot end the process, and takes
// over SIGINT, SIGQUIT and SIGTERM: they are queued in a queue of one slot, where further
// signals are dropped. Until the main thread waits for a stop signal (start-up, which can
// hang on a master that does not answer), a stop signal instead calls duringStartUp with its
// number on a thread of its own; it must end the process. Call once, first thing; false when
// the queue could not be made (the stop signals then keep their default).
[[nodiscard]] bool InstallStopSignals(std::function<void(int)> duringStartUp);

// Ends start-up: blocks until the first stop signal arrives and returns its number.
int WaitForStopSignal();

}  // namespace agent_main
