#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <msgpack.hpp>

#include "platform/error.h"
#include "platform/rpc/record.h"
#include "platform/rpc/send_queue.h"
#include "platform/rpc/socket.h"

namespace platform::rpc {

// The text of every call on a connection that has broken or been closed.
inline constexpr std::string_view kConnectionShutDown = "connection is shut down";

// The calling end of the RPC channel: one connection, many calls in flight on it, each
// reply matched to its call by message id. Safe to use from many threads. The calling
// threads write their own requests; one thread reads the replies, at most kMaxMessageBytes
// of each.
class Client {
 public:
  // Connects to host:port and opens the RPC stream with CONNECT at `path`; connecting and
  // the handshake each wait at most `timeout`.
  [[nodiscard]] static Result<std::unique_ptr<Client>> Dial(
      const std::string& host, int port, std::string_view path,
      std::chrono::milliseconds timeout = std::chrono::seconds(10));
  ~Client();  // Close()
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Calls `method` ("Service.Method") and waits for its reply without a time limit. Fails
  // with the method's error text, with "connection is shut down" once the connection broke
  // or was closed, or locally, the connection kept, for a request over kMaxRequestBytes.
  // `reply` changes only on success.
  template <class Req, class Resp>
  [[nodiscard]] Result<void> Call(std::string_view method, const Req& request, Resp& reply) {
    auto answer = RoundTrip(method, EncodeRecord(request));
    if (!answer) return Fail(answer.error());
    Resp decoded{};
    if (auto ok = DecodeRecord(answer->record, decoded); !ok) return ok;
    reply = std::move(decoded);
    return {};
  }

  // Ends the connection: calls in flight and every later call fail.
  void Close();

 private:
  struct Answer {
    msgpack::object_handle message;  // owns the memory `record` refers to
    msgpack::object record;
  };

  Client(Socket socket, std::string already_read);
  Result<Answer> RoundTrip(std::string_view method, std::string record);
  void ReadReplies(std::string already_read);
  void ShutDown();

  Socket socket_;
  SendQueue requests_;
  std::mutex close_mu_;
  std::mutex mu_;
  bool shut_down_ = false;
  uint32_t next_id_ = 0;
  std::map<uint32_t, std::promise<Result<Answer>>> pending_;
  std::thread reader_;
};

}  // namespace platform::rpc
