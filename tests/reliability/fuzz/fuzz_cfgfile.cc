// The agent.conf reader over arbitrary file contents, into the agent's own record.
#include "agent/config.h"
#include "cfgfile/read.h"
#include "tests/reliability/fuzz/fuzz_target.h"
#include "tests/reliability/fuzz/scratch_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::ScratchFile file("agent.conf");
  file.Write(data, size);
  agent::Configure record;
  (void)cfgfile::ReadFileInto(record, file.path(), agent::ConfigureSpec());
  return 0;
}
