#include "platform/rpc/server.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "platform/rpc/frame_reader.h"
#include "platform/rpc/frame_writer.h"
#include "platform/rpc/handshake.h"
#include "platform/rpc/message.h"
#include "platform/rpc/socket.h"
#include "platform/sprintf.h"

namespace platform::rpc {

// Shared by the server object and its threads, so that a thread never outlives what it uses.
struct Server::State {
  explicit State(std::string path) : connect_path(std::move(path)) {}

  const std::string connect_path;
  std::map<std::string, RawHandler, std::less<>> handlers;  // fixed once listening

  std::mutex mu;
  std::condition_variable changed;
  bool listening = false;
  bool stopping = false;
  int connection_threads = 0;
  std::set<int> connection_fds;  // open connections, shut down by Stop
  Socket listener;
  std::thread acceptor;
};

namespace {

// One accepted connection, shared by its reader thread and its call threads.
struct Connection {
  explicit Connection(int fd) : writer(fd) {}

  FrameWriter writer;
  std::mutex mu;
  std::condition_variable idle;
  int calls = 0;
};

template <class Handlers>
std::string Dispatch(const Handlers& handlers, const Request& request) {
  const auto handler = handlers.find(request.method);
  if (handler == handlers.end()) return EncodeErrorReply(request.id, Sprintf("rpc: can't find method %s", request.method));
  if (request.record == nullptr) return EncodeErrorReply(request.id, "rpc: a request carries exactly one record");
  Result<std::string> record;
  try {
    record = handler->second(*request.record);
  } catch (const std::exception& e) {
    record = Fail(Sprintf("rpc: method %s failed: %s", request.method, e.what()));
  }
  if (!record) return EncodeErrorReply(request.id, record.error().Message());
  std::string reply = EncodeReply(request.id, *record);
  if (reply.size() > kMaxMessageBytes) return EncodeErrorReply(request.id, "rpc: reply exceeds 64 MiB");
  return reply;
}

}  // namespace

Server::Server(std::string connect_path) : state_(std::make_shared<State>(std::move(connect_path))) {}

Server::~Server() { Stop(); }

void Server::RegisterRaw(std::string name, RawHandler handler) {
  std::lock_guard lock(state_->mu);
  if (state_->listening) return;  // the table is read without the lock once serving
  state_->handlers.insert_or_assign(std::move(name), std::move(handler));
}

Result<int> Server::Listen(const std::string& address, int port) {
  State& s = *state_;
  {
    std::lock_guard lock(s.mu);
    if (s.listening || s.stopping) return Fail("rpc: server already started");
  }
  auto listener = ListenTcp(address, port);
  if (!listener) return Fail(listener.error());
  auto bound = LocalPort(listener->fd());
  if (!bound) return Fail(bound.error());
  std::lock_guard lock(s.mu);
  s.listening = true;
  s.listener = std::move(*listener);
  s.acceptor = std::thread([state = state_] {
    for (;;) {
      auto accepted = AcceptTcp(state->listener.fd());
      std::unique_lock lock(state->mu);
      if (state->stopping) return;
      if (!accepted) {
        // Out of descriptors or memory: retry shortly instead of spinning.
        state->changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return state->stopping; });
        continue;
      }
      state->connection_fds.insert(accepted->fd());
      ++state->connection_threads;
      std::thread(ServeConnection, state, accepted->Release()).detach();
    }
  });
  return *bound;
}

void Server::Stop() {
  State& s = *state_;
  {
    std::lock_guard lock(s.mu);
    s.stopping = true;
    if (s.listener.valid()) ShutdownSocket(s.listener.fd());
    for (const int fd : s.connection_fds) ShutdownSocket(fd);
  }
  s.changed.notify_all();
  if (s.acceptor.joinable()) s.acceptor.join();
  std::unique_lock lock(s.mu);
  s.listener.Close();
  s.changed.wait(lock, [&] { return s.connection_threads == 0; });
}

void Server::ServeConnection(const std::shared_ptr<State>& state, int fd) {
  Socket socket(fd);
  SetStreamOptions(fd);
  if (auto rest = ServerHandshake(fd, state->connect_path)) {
    auto connection = std::make_shared<Connection>(fd);
    FrameReader reader(fd, *rest);
    for (;;) {
      auto message = reader.Next();
      if (!message) {
        // After an orderly end the calls in flight still answer; a broken stream ends now.
        if (!reader.peer_closed()) ShutdownSocket(fd);
        break;
      }
      auto request = ParseRequest(message->get());
      if (!request) {
        ShutdownSocket(fd);
        break;
      }
      {
        std::lock_guard lock(connection->mu);
        ++connection->calls;
      }
      std::thread([state, connection, message = std::move(*message), request = std::move(*request)] {
        connection->writer.Send(Dispatch(state->handlers, request));
        std::lock_guard lock(connection->mu);
        if (--connection->calls == 0) connection->idle.notify_all();
      }).detach();
    }
    std::unique_lock lock(connection->mu);
    connection->idle.wait(lock, [&] { return connection->calls == 0; });
    lock.unlock();
    connection->writer.Close();
  }
  std::lock_guard lock(state->mu);
  state->connection_fds.erase(fd);
  socket.Close();
  --state->connection_threads;
  state->changed.notify_all();
}

}  // namespace platform::rpc
