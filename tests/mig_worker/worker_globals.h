#pragma once

#include "mig_worker/config/config.h"
#include "mig_worker/setup/static_init.h"

namespace worker::testing {

// Builds the worker's process-wide objects once, from the configuration every test of this
// binary assumes (whichever test builds them first).
inline void EnsureWorkerGlobals() {
  // The values the start-up wiring test checks.
  Cfg.Worker.MaxBandWidth = 64 << 20;
  Cfg.Worker.MaxMemUsed = 1LL << 30;
  Cfg.Worker.MaxConcurrency = 3;
  Cfg.Worker.MaxRetry = 2;
  Cfg.Migration.BlockSize = 8 << 20;
  Cfg.Migration.MultiMaxConcurrency = 4;
  Cfg.HTTP.ConnectTimeout = 2;
  Cfg.HTTP.MaxIdleConnsPerHost = 10;
  StaticVarInit();
}

}  // namespace worker::testing
