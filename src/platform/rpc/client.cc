#include "platform/rpc/client.h"

#include <system_error>
#include <utility>

#include "platform/rpc/frame_reader.h"
#include "platform/rpc/handshake.h"
#include "platform/rpc/message.h"

namespace platform::rpc {

Result<std::unique_ptr<Client>> Client::Dial(const std::string& host, int port, std::string_view path) {
  auto socket = DialTcp(host, port);
  if (!socket) return Fail(socket.error());
  SetStreamOptions(socket->fd());
  auto rest = ClientHandshake(socket->fd(), path);
  if (!rest) return Fail(rest.error());
  try {
    return std::unique_ptr<Client>(new Client(std::move(*socket), std::move(*rest)));
  } catch (const std::system_error& e) {
    return Fail(std::string("rpc: cannot start the connection's threads: ") + e.what());
  }
}

Client::Client(Socket socket, std::string already_read)
    : socket_(std::move(socket)),
      writer_(socket_.fd()),
      reader_([this, rest = std::move(already_read)]() mutable { ReadReplies(std::move(rest)); }) {}

Client::~Client() { Close(); }

void Client::Close() {
  std::lock_guard lock(close_mu_);
  ShutdownSocket(socket_.fd());
  if (reader_.joinable()) reader_.join();
  writer_.Close();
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
  if (message.size() > kMaxMessageBytes) {
    std::lock_guard lock(mu_);
    pending_.erase(id);
    return Fail("rpc: request exceeds 64 MiB");
  }
  // A refused send means the connection broke; the reader then fails this call.
  writer_.Send(std::move(message));
  return answer.get();
}

void Client::ReadReplies(std::string already_read) {
  FrameReader reader(socket_.fd(), already_read);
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
  std::map<uint32_t, std::promise<Result<Answer>>> orphans;
  {
    std::lock_guard lock(mu_);
    shut_down_ = true;
    orphans.swap(pending_);
  }
  for (auto& [id, call] : orphans) call.set_value(Fail(std::string(kConnectionShutDown)));
}

}  // namespace platform::rpc
