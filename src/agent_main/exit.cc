#include "agent_main/exit.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#include "logging/logengine/flush.h"

namespace agent_main {
namespace {

// Set and run on the main thread, which runs start-up; never destroyed.
std::function<void()>& StartUpUndo() {
  static auto* undo = new std::function<void()>;
  return *undo;
}

}  // namespace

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

void FailStartUp(const std::string& message) {
  PrintOut(message);
  if (auto undo = std::exchange(StartUpUndo(), nullptr)) undo();
  abnormalExit();
}

void SetStartUpUndo(std::function<void()> undo) { StartUpUndo() = std::move(undo); }

}  // namespace agent_main
