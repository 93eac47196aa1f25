#pragma once

#include <cstddef>

#include "platform/rpc/message_scanner.h"

namespace platform::rpc {

// The largest message either end sends or accepts: a reply with many tasks.
inline constexpr size_t kMaxMessageBytes = size_t{64} << 20;
// The largest request the server reads. Requests carry a token, an address, a task id and
// an error text: a few hundred bytes, and the worker cuts its error texts to stay far below.
inline constexpr size_t kMaxRequestBytes = size_t{64} << 10;
// No record of the channel nests deeper than a list of records inside a message.
inline constexpr size_t kMaxNesting = 16;

// Each value takes at least one byte, so a request cannot hold more objects than bytes; a
// reply of 64 MiB of one-byte values would, and its decoded objects would take 24 times that.
inline constexpr MessageLimits kRequestLimits{kMaxRequestBytes, kMaxRequestBytes, kMaxNesting};
inline constexpr MessageLimits kReplyLimits{kMaxMessageBytes, size_t{4} << 20, kMaxNesting};

}  // namespace platform::rpc
