#pragma once

// Every fuzz target defines the libFuzzer entry point; replay_main.cc drives it under the
// project's own gcc ASan/UBSan build, and a libFuzzer build can link the same files.
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fuzz {

// Stops the run at once with the input kept (see replay_main.cc): a property that the
// sanitizers cannot see, such as a round trip that changes the value.
[[noreturn]] void Violated(const char* what);

}  // namespace fuzz
