#pragma once

#include <memory>

#include "platform/http/transport.h"

// Transports of the source clients that do not read over the worker's own transport. Every
// source transport has the stall limits of the worker's own one, over which URL sources are
// read: a source that accepts a request and then goes silent fails that request instead of
// holding its transfer's slot, quota charges and lease for ever.
namespace worker {

// The worker's own transport (DefaultTransport), shared and never destroyed.
std::shared_ptr<platform::http::Transport> workerSourceTransport();

// `options` with the worker transport's response-header and no-progress limits where it sets
// none of its own.
platform::http::TransportOptions withSourceStallLimits(platform::http::TransportOptions options);

// A transport of its own with the given settings and the stall limits, dialling through the
// worker's dial step, so address vetting applies to its connections too.
std::shared_ptr<platform::http::Transport> newSourceTransport(const platform::http::TransportOptions& options);

// One process-wide transport with default settings and the stall limits, for the clients that
// use a plain default HTTP client (FDS, Kodo's file information); it lives until the process
// exits.
std::shared_ptr<platform::http::Transport> plainSourceTransport();

}  // namespace worker
