#pragma once

#include <functional>
#include <stop_token>

namespace agent_main {

// Ignores SIGPIPE, so a peer that drops its connection cannot end the process, and takes
// over SIGINT, SIGQUIT and SIGTERM: they are queued in a queue of one slot, where further
// signals are dropped. Until start-up ends (it can hang on a master that does not answer), a
// stop signal instead calls duringStartUp with its
// number on a thread of its own; it must end the process. Call once, first thing; false when
// the queue could not be made (the stop signals then keep their default).
[[nodiscard]] bool InstallStopSignals(std::function<void(int)> duringStartUp);

// Asked to stop once a stop signal arrives during start-up, so that a start-up step that
// waits to try again gives up at once instead of outliving the stop.
std::stop_token StartUpStopToken();

// Ends start-up for the stop signals: from now on one is kept for WaitForStopSignal instead of
// ending the process, since the roles run and a stop must take its ordinary way (the worker's
// hand-back, the agent's last report and quit). Call before the role's loops take work. False
// when a stop signal came during start-up: its handler is ending the process, so nothing may
// take work any more.
bool KeepStopSignalsForMain();

// Ends start-up and blocks until the first stop signal arrives, perhaps one that arrived
// during start-up; returns its number.
int WaitForStopSignal();

}  // namespace agent_main
