#pragma once

// setup/: the worker's process-wide objects, built once at start-up from Cfg (transport, HTTP
// clients, quotas, slots, host memory gate), with the dial step and external address they are
// built from, and the sleep that a stop cuts short (the gate's wait and the fetch loop's
// pauses). Uses config/ and budget/.

#include <cstdint>
#include <string>

#include "guardedhttp/client.h"
#include "guardedhttp/http_client.h"
#include "mig_worker/budget/host_memory.h"
#include "mig_worker/budget/quota.h"
#include "mig_worker/budget/transfer_slots.h"
#include "platform/http/transport.h"

namespace worker {

// Builds the worker's process-wide objects from Cfg, once; later calls change nothing.
// Call after CheckValid and the worker-role log set-up, before any worker thread starts.
void StaticVarInit();

// The objects StaticVarInit built; they live until the process exits.
TransferQuotas& DefaultFlowControl();
TransferSlots& MaxConcurrencyCh();
platform::http::Transport& DefaultTransport();
guardedhttp::PlainClient& HTTPClient();
guardedhttp::Client& GuardedHTTPClient();
const std::string& ClientLocalIP();
// The wait for host memory before every source read.
const HostMemoryGate& DefaultHostMemoryGate();

// Copies of the configuration values of the same names.
extern int64_t BlockSize;
extern int64_t MaxRetry;
extern int64_t MultiMaxConcurrency;
// The memory watcher's last sample of available memory; only the watcher touches it.
extern int64_t TotalAvaliebleMem;

// Apply a reloaded byte or memory total, in bytes; nothing happens before StaticVarInit.
void LoadFlowControl(int64_t newTotal);
void LoadMaxMemUsed(int64_t newTotal);

}  // namespace worker
