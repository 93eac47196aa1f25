#include "platform/rpc/server.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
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
struct ServerState {
  explicit ServerState(std::string path) : connect_path(std::move(path)) {}

  const std::string connect_path;
  std::map<std::string, MethodHandler, std::less<>> methods;  // fixed once listening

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

// One connection after the handshake, shared by its reader and its call threads.
struct Connection {
  explicit Connection(int fd) : writer(fd) {}

  void CallStarted() {
    std::lock_guard lock(mu);
    ++calls;
  }
  void CallEnded() {
    std::lock_guard lock(mu);
    if (--calls == 0) idle.notify_all();
  }
  void WaitForCalls() {
    std::unique_lock lock(mu);
    idle.wait(lock, [this] { return calls == 0; });
  }

  FrameWriter writer;
  std::mutex mu;
  std::condition_variable idle;
  int calls = 0;
};

std::string Dispatch(const ServerState& state, const Request& request) {
  const auto method = state.methods.find(request.method);
  if (method == state.methods.end())
    return EncodeErrorReply(request.id, Sprintf("rpc: can't find method %s", request.method));
  if (request.record == nullptr) return EncodeErrorReply(request.id, "rpc: a request carries exactly one record");
  Result<std::string> record;
  try {
    record = method->second(*request.record);
  } catch (const std::exception& e) {
    record = Fail(Sprintf("rpc: method %s failed: %s", request.method, e.what()));
  }
  if (!record) return EncodeErrorReply(request.id, record.error().Message());
  std::string reply = EncodeReply(request.id, *record);
  if (reply.size() > kMaxMessageBytes) return EncodeErrorReply(request.id, "rpc: reply exceeds 64 MiB");
  return reply;
}

// Reads the requests of one stream and runs each in a thread of its own until the stream
// ends, then waits for the calls still running and for their replies to be written.
void ServeCalls(const std::shared_ptr<ServerState>& state, int fd, std::string_view already_read) {
  auto connection = std::make_shared<Connection>(fd);
  FrameReader reader(fd, already_read);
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
    const uint32_t id = request->id;
    connection->CallStarted();
    try {
      std::thread([state, connection, message = std::move(*message), request = std::move(*request)] {
        connection->writer.Send(Dispatch(*state, request));
        connection->CallEnded();
      }).detach();
    } catch (const std::system_error&) {
      connection->writer.Send(EncodeErrorReply(id, "rpc: no thread for the call"));
      connection->CallEnded();
    }
  }
  connection->WaitForCalls();
  connection->writer.Close();
}

// Runs the connection `fd` to its end and closes it.
void ServeConnection(const std::shared_ptr<ServerState>& state, int fd) {
  Socket socket(fd);
  SetStreamOptions(fd);
  if (auto rest = ServerHandshake(fd, state->connect_path)) {
    try {
      ServeCalls(state, fd, *rest);
    } catch (const std::system_error&) {
      // No thread for the connection's writer: the connection is dropped.
    }
  }
  std::lock_guard lock(state->mu);
  state->connection_fds.erase(fd);
  socket.Close();
  --state->connection_threads;
  state->changed.notify_all();
}

void AcceptConnections(const std::shared_ptr<ServerState>& state) {
  for (;;) {
    auto accepted = AcceptTcp(state->listener.fd());
    std::unique_lock lock(state->mu);
    if (state->stopping) return;
    if (!accepted) {
      // Out of descriptors or memory: retry shortly instead of spinning.
      state->changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return state->stopping; });
      continue;
    }
    try {
      std::thread(ServeConnection, state, accepted->fd()).detach();
    } catch (const std::system_error&) {
      continue;  // `accepted` closes the connection
    }
    state->connection_fds.insert(accepted->Release());
    ++state->connection_threads;
  }
}

}  // namespace

Server::Server(std::string connect_path) : state_(std::make_shared<ServerState>(std::move(connect_path))) {}

Server::~Server() { Stop(); }

void Server::RegisterMethod(std::string name, MethodHandler handler) {
  std::lock_guard lock(state_->mu);
  if (state_->listening) return;  // the table is read without the lock once serving
  state_->methods.insert_or_assign(std::move(name), std::move(handler));
}

Result<int> Server::Listen(const std::string& address, int port) {
  ServerState& s = *state_;
  {
    std::lock_guard lock(s.mu);
    if (s.listening || s.stopping) return Fail("rpc: server already started");
  }
  auto listener = ListenTcp(address, port);
  if (!listener) return Fail(listener.error());
  auto bound = LocalPort(listener->fd());
  if (!bound) return Fail(bound.error());
  std::lock_guard lock(s.mu);
  s.listener = std::move(*listener);
  try {
    s.acceptor = std::thread(AcceptConnections, state_);
  } catch (const std::system_error& e) {
    s.listener.Close();
    return Fail(Sprintf("rpc: cannot start the listener thread: %s", e.what()));
  }
  s.listening = true;
  return *bound;
}

void Server::Stop() {
  ServerState& s = *state_;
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

}  // namespace platform::rpc
