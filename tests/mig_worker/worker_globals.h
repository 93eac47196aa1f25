#pragma once

namespace worker::testing {

// Builds the worker's process-wide objects once, from the configuration every test of this
// binary assumes (whichever test builds them first).
void EnsureWorkerGlobals();

}  // namespace worker::testing
