#include "platform/rpc/client.h"

#include <system_error>
#include <utility>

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
  return std::unique_ptr<Client>(new Client(std::move(*socket), *rest));
}

Client::Client(Socket socket, std::string_view already_read)
    : socket_(std::move(socket)), reader_(socket_.fd(), already_read, kReplyLimits) {}

Client::~Client() { Close(); }

void Client::Close() {
  std::unique_lock lock(mu_);
  // A caller reading the socket wakes up, fails every call and lets go of the reader.
  ShutdownSocket(socket_.fd());
  reader_done_.wait(lock, [this] { return !reading_; });
  ShutDownLocked();
}

Result<Client::Answer> Client::RoundTrip(std::string_view method, std::string record) {
  uint32_t id;
  Pending* mine;
  {
    std::lock_guard lock(mu_);
    if (shut_down_) return Fail(std::string(kConnectionShutDown));
    do {
      id = next_id_++;
    } while (pending_.contains(id));
    mine = &pending_[id];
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
    // broke: shut down, it ends the reading, which fails the calls.
    if (requests_.Write([fd](const iovec* pieces, size_t count) { return TrySend(fd, pieces, count); }) !=
        SendQueue::Outcome::kDrained) {
      ShutdownSocket(fd);
    }
  }
  std::unique_lock lock(mu_);
  while (!mine->answer) {
    if (reading_) {
      mine->wake.wait(lock);
    } else {
      ReadReply(lock);
    }
  }
  Result<Answer> answer = std::move(*mine->answer);
  pending_.erase(id);
  HandOverReading();
  return answer;
}

void Client::ReadReply(std::unique_lock<std::mutex>& lock) {
  reading_ = true;
  lock.unlock();
  auto message = reader_.Next();
  Result<Reply> reply = message ? ParseReply(message->get()) : Fail(message.error());
  lock.lock();
  reading_ = false;
  reader_done_.notify_all();
  if (!reply) return ShutDownLocked();
  auto call = pending_.find(reply->id);
  if (call == pending_.end() || call->second.answer) return;  // an answer to no call of ours
  if (reply->error) {
    call->second.answer = Fail(std::move(*reply->error));
  } else {
    const msgpack::object record = *reply->record;
    call->second.answer = Answer{std::move(*message), record};
  }
  call->second.wake.notify_one();
}

void Client::HandOverReading() {
  if (reading_) return;
  for (auto& [id, call] : pending_) {
    if (!call.answer) {
      call.wake.notify_one();
      return;
    }
  }
}

void Client::ShutDownLocked() {
  ShutdownSocket(socket_.fd());
  requests_.Close();
  shut_down_ = true;
  for (auto& [id, call] : pending_) {
    if (!call.answer) call.answer = Fail(std::string(kConnectionShutDown));
    call.wake.notify_one();
  }
}

}  // namespace platform::rpc
