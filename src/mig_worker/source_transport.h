#pragma once

#include <memory>

#include "platform/http/transport.h"

// Transports of the source clients that do not read over the worker's own transport. Each
// dials through the worker's dial step, so address vetting applies to their connections too.
namespace worker {

// The worker's own transport (DefaultTransport), shared and never destroyed.
std::shared_ptr<platform::http::Transport> workerSourceTransport();

// A transport of its own with the given settings.
std::shared_ptr<platform::http::Transport> newSourceTransport(const platform::http::TransportOptions& options);

// One process-wide transport with default settings, for the clients that use a plain default
// HTTP client (FDS, Kodo's file information); it lives until the process exits.
std::shared_ptr<platform::http::Transport> plainSourceTransport();

}  // namespace worker
