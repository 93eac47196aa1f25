#pragma once

#include <functional>
#include <string>

namespace agent_main {

// Ends the process with status 1 after one second, in which started threads go on (the
// task service keeps answering); then gives the log queues a bounded time to drain and
// flushes standard output. Never returns.
[[noreturn]] void abnormalExit();

// Prints text to standard output at once, for the fatal start-up messages.
void PrintOut(const std::string& text);

// Ends a failed start-up: prints the failed step's message, undoes what start-up has done
// outside the process (see SetStartUpUndo), then ends through abnormalExit.
[[noreturn]] void FailStartUp(const std::string& message);

// What FailStartUp undoes from now on: the agent role sets its quit request to the master once
// it has registered, so a start that fails after that leaves no agent the master counts on.
void SetStartUpUndo(std::function<void()> undo);

}  // namespace agent_main
