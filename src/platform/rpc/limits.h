#pragma once

#include <cstddef>

#include "platform/rpc/message_scanner.h"

namespace platform::rpc {

// The largest message either end sends or accepts: a reply with many tasks.
inline constexpr size_t kMaxMessageBytes = size_t{64} << 20;
// The largest request the server reads. Requests carry a token, an address, a task id and
// an error text: a few hundred bytes, and the worker cuts its error texts to stay far below.
inline constexpr size_t kMaxRequestBytes = size_t{64} << 10;
// The values of a request: a request record has at most six fields, which with the
// message around it make 18 values, and this leaves room for fields a newer worker may
// add. A value takes one wire byte but 24 bytes decoded, so requests of many small values
// would otherwise hold far more than their wire bytes while they wait for their reply.
inline constexpr size_t kMaxRequestValues = 256;
// No record of the channel nests deeper than a list of records inside a message.
inline constexpr size_t kMaxNesting = 16;

// A reply of 64 MiB of one-byte values would decode to 24 times that.
inline constexpr MessageLimits kRequestLimits{kMaxRequestBytes, kMaxRequestValues, kMaxNesting};
inline constexpr MessageLimits kReplyLimits{kMaxMessageBytes, size_t{4} << 20, kMaxNesting};

}  // namespace platform::rpc
