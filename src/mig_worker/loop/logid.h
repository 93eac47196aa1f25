#pragma once

#include <cstdint>

namespace worker {

// A fresh id for the log lines of one transfer: 32 random bits OR-ed with the low 12 bits
// of the process id in bits 20 to 31.
uint32_t getNewLogid();

}  // namespace worker
