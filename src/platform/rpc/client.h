#pragma once

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <optional>
#include <string_view>

#include <msgpack.hpp>

#include "platform/error.h"
#include "platform/rpc/frame_reader.h"
#include "platform/rpc/record.h"
#include "platform/rpc/send_queue.h"
#include "platform/rpc/socket.h"

namespace platform::rpc {

// The text of every call on a connection that has broken or been closed.
inline constexpr std::string_view kConnectionShutDown = "connection is shut down";

// The calling end of the RPC channel: one connection, many calls in flight on it, each
// reply matched to its call by message id. Safe to use from many threads. The calling
// threads do the connection's work themselves, so a call costs no hand-over between
// threads: each writes its own request, and one waiting caller at a time reads replies (at
// most kMaxMessageBytes of each), passes on those of the others, and hands the reading on
// to another waiting caller once its own reply is in.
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

  struct Pending {
    std::condition_variable wake;
    std::optional<Result<Answer>> answer;
  };

  Client(Socket socket, std::string_view already_read);
  Result<Answer> RoundTrip(std::string_view method, std::string record);
  // With mu_ held, released while it waits for the socket: reads one reply and gives it to
  // its call, or fails every call when the stream ended or broke.
  void ReadReply(std::unique_lock<std::mutex>& lock);
  // With mu_ held: wakes a caller still waiting, to take the reading over.
  void HandOverReading();
  void ShutDownLocked();

  Socket socket_;
  SendQueue requests_;
  std::mutex mu_;
  std::condition_variable reader_done_;
  bool shut_down_ = false;
  bool reading_ = false;  // a caller is reading replies
  uint32_t next_id_ = 0;
  std::map<uint32_t, Pending> pending_;  // nodes stay put while others come and go
  FrameReader reader_;
};

}  // namespace platform::rpc
