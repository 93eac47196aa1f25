/*
 * Keeps the host name, looked up once and cached, and the program name, which a mutex guards so
 * SetProgram can change it while others read it.
 */
#include "logging/agentlog/identity.h"

#include <errno.h>
#include <limits.h>
#include <unistd.h>

#include <mutex>

namespace agentlog::logcore {
namespace {

struct ProgramName {
  std::mutex mutex;
  // Starts as glibc's short invocation name, the last part of argv[0].
  std::string name = program_invocation_short_name;
};

ProgramName& TheProgram() {
  // It is allocated and never freed, so it stays usable during static destruction.
  static ProgramName* program = new ProgramName;
  return *program;
}

}  // namespace

const std::string& hostName() {
  static const std::string* name = [] {
    char text[HOST_NAME_MAX + 1] = {};
    // One byte is held back so the buffer stays null-terminated; a failed lookup caches an empty
    // name.
    if (::gethostname(text, sizeof text - 1) != 0) return new std::string;
    return new std::string(text);
  }();
  return *name;
}

std::string Program() {
  ProgramName& program = TheProgram();
  std::lock_guard lock(program.mutex);
  return program.name;
}

void SetProgram(std::string_view name) {
  ProgramName& program = TheProgram();
  std::lock_guard lock(program.mutex);
  program.name = name;
}

}  // namespace agentlog::logcore
