#include "platform/rpc/client.h"

#include <system_error>
#include <utility>

#include "platform/rpc/frame_reader.h"
#include "platform/rpc/handshake.h"
#include "platform/rpc/limits.h"
#include "platform/rpc/message.h"
#include "platform/sprintf.h"

namespace platform::rpc {

Result<std::unique_ptr<Client>> Client::Dial(const std::string& host, int port, std::string_view path,
                                             std::chrono::milliseconds timeout) {
  auto socket = DialTcp(host, port, timeout);
  if (!socket) return Fail(socket.error());
  SetStreamOptions(socket->fd());
  auto rest = ClientHandshake(socket->fd(), path);
  if (!rest) return Fail(rest.error());
  // Calls have no time limit.
  SetIoTimeout(socket->fd(), std::chrono::milliseconds(0));
  try {
    return std::unique_ptr<Client>(new Client(std::move(*socket), std::move(*rest)));
  } catch (const std::system_error& e) {
    return Fail(std::string("rpc: cannot start the connection's reader: ") + e.what());
  }
}

Client::Client(Socket socket, std::string already_read)
    : socket_(std::move(socket)),
      reader_([this, rest = std::move(already_read)]() mutable { ReadReplies(std::move(rest)); }) {}

Client::~Client() { Close(); }

void Client::Close() {
  std::lock_guard lock(close_mu_);
  ShutdownSocket(socket_.fd());
  if (reader_.joinable()) reader_.join();
}

Result<Client::Answer> Client::RoundTrip(std::string_view method, std::string record) {
  std::future<Result<Answer>> answer;
  uint32_t id;
  {
    std::lock_guard lock(mu_);
    if (shut_down_) return Fail(std::string(kConnectionShutDown));
    do {
      id = next_id_++;
    } while (pending_.contains(id));
    answer = pending_[id].get_future();
  }
  std::string message = EncodeRequest(id, method, record);
  if (message.size() > kMaxRequestBytes) {
    std::lock_guard lock(mu_);
    pending_.erase(id);
    return Fail(Sprintf("rpc: request exceeds %d bytes", kMaxRequestBytes));
  }
  if (requests_.Push(std::move(message))) {
    const int fd = socket_.fd();
    // A blocking socket never reports a full buffer. A failed write means the connection
    // broke: shutting it down ends the reader, which fails the calls.
    if (requests_.Write([fd](const iovec* pieces, size_t count) { return TrySend(fd, pieces, count); }) !=
        SendQueue::Outcome::kDrained) {
      ShutdownSocket(fd);
    }
  }
  return answer.get();
}

void Client::ReadReplies(std::string already_read) {
  FrameReader reader(socket_.fd(), already_read, kReplyLimits);
  for (;;) {
    auto message = reader.Next();
    if (!message) break;
    auto reply = ParseReply(message->get());
    if (!reply) break;
    std::promise<Result<Answer>> waiting;
    {
      std::lock_guard lock(mu_);
      auto call = pending_.find(reply->id);
      if (call == pending_.end()) continue;  // an answer to no call of ours
      waiting = std::move(call->second);
      pending_.erase(call);
    }
    if (reply->error) {
      waiting.set_value(Fail(std::move(*reply->error)));
    } else {
      const msgpack::object record = *reply->record;
      waiting.set_value(Answer{std::move(*message), record});
    }
  }
  ShutDown();
}

void Client::ShutDown() {
  ShutdownSocket(socket_.fd());
  requests_.Close();
  std::map<uint32_t, std::promise<Result<Answer>>> orphans;
  {
    std::lock_guard lock(mu_);
    shut_down_ = true;
    orphans.swap(pending_);
  }
  for (auto& [id, call] : orphans) call.set_value(Fail(std::string(kConnectionShutDown)));
}

}  // namespace platform::rpc
