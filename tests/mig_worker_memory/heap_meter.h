#pragma once

#include <cstdint>

namespace worker::testing {

// Bytes allocated with operator new in this process and not yet freed, and the most there
// were since the last ResetPeak.
int64_t HeapInUse();
int64_t HeapPeak();
void ResetHeapPeak();

}  // namespace worker::testing
