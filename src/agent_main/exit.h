#pragma once

#include <string>

namespace agent_main {

// Ends the process with status 1 after one second, in which started threads go on (the
// task service keeps answering); then gives the log queues a bounded time to drain and
// flushes standard output. Never returns.
[[noreturn]] void abnormalExit();

// Prints text to standard output at once, for the fatal start-up messages.
void PrintOut(const std::string& text);

}  // namespace agent_main
