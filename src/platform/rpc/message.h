#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <msgpack.hpp>

#include "platform/error.h"

namespace platform::rpc {

// The two MessagePack-RPC messages of the channel:
//   request [0, msgid, method, [record]]
//   reply   [1, msgid, error, record]   error nil on success, else the error text
// `record` arguments are already encoded records (see record.h).

[[nodiscard]] std::string EncodeRequest(uint32_t id, std::string_view method, std::string_view record);
// A success carries the record; a failure the error text and a nil record.
[[nodiscard]] std::string EncodeReply(uint32_t id, std::string_view record);
[[nodiscard]] std::string EncodeErrorReply(uint32_t id, std::string_view error);

struct Request {
  uint32_t id = 0;
  std::string_view method;
  // The one record of the request; null when the request carries another number of them.
  const msgpack::object* record = nullptr;
};

struct Reply {
  uint32_t id = 0;
  std::optional<std::string> error;
  const msgpack::object* record = nullptr;
};

// Both fail when the message does not have its shape, which breaks the framing. The
// pointers and views refer into `message`.
Result<Request> ParseRequest(const msgpack::object& message);
Result<Reply> ParseReply(const msgpack::object& message);

}  // namespace platform::rpc
