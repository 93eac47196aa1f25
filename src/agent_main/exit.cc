#include "agent_main/exit.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "logging/logengine/flush.h"

namespace agent_main {

void abnormalExit() {
  std::this_thread::sleep_for(std::chrono::seconds(1));
  logengine::FlushAll(std::chrono::seconds(2));
  std::fflush(stdout);
  std::fflush(stderr);
  // Threads still run; static destructors must not race them.
  _exit(1);
}

void PrintOut(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace agent_main
