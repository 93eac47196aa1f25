/*
 * Serves calls for the Server class. Before Listen, methods and the log are gathered under mu.
 * Listen opens the TCP listener and starts a ConnectionLoop, which hands each request to Impl::Run
 * on its serving threads. Run dispatches the request to its handler, turns every failure into an
 * error reply, and gives the reply to the loop along with the handler's undo callback.
 */
#include "platform/rpc/server.h"

#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include <sched.h>

#include "platform/rpc/connection_loop.h"
#include "platform/rpc/message.h"
#include "platform/rpc/peer_echo.h"
#include "platform/rpc/socket.h"
#include "platform/sprintf.h"

namespace platform::rpc {
namespace {

struct Outcome {
  std::string reply;
  // True only when the reply carries the handler's record rather than an error.
  bool succeeded = false;
};

// The context of one call, on the connection it came on.
class ServerCall final : public CallContext {
 public:
  ServerCall(ConnectionLoop& loop, const ConnectionLoop::Call& call) : loop_(loop), call_(call) {}
  bool Trust(Standing standing) override { return loop_.Trust(call_, standing); }
  void OnUndelivered(std::function<void()> undo) override { undo_ = std::move(undo); }
  SendQueue::Undelivered TakeUndo() { return std::move(undo_); }

 private:
  ConnectionLoop& loop_;
  const ConnectionLoop::Call& call_;
  SendQueue::Undelivered undo_;
};

Outcome Dispatch(const std::map<std::string, MethodHandler, std::less<>>& methods, const Request& request,
                 CallContext& call) {
  const auto method = methods.find(request.method);
  if (method == methods.end()) {
    // The method name comes from the peer, so PeerEcho cuts it to kMaxEchoBytes.
    return {EncodeErrorReply(request.id, "rpc: can't find method " + PeerEcho(request.method))};
  }
  if (request.record == nullptr) return {EncodeErrorReply(request.id, "rpc: a request carries exactly one record")};
  Result<std::string> record;
  try {
    record = method->second(*request.record, call);
  } catch (const std::exception& e) {
    record = Fail(Sprintf("rpc: method %s failed: %s", request.method, e.what()));
  }
  if (!record) return {EncodeErrorReply(request.id, record.error().Message())};
  std::string reply = EncodeReply(request.id, *record);
  // An oversized reply is replaced by an error reply. succeeded stays false, so the handler's undo
  // runs.
  if (reply.size() > kMaxMessageBytes) {
    return {EncodeErrorReply(request.id, Sprintf("rpc: reply exceeds %d bytes", kMaxMessageBytes))};
  }
  return {std::move(reply), true};
}

// One serving thread per processor the process may run on, and at least two, so that one
// slow call never holds up the rest.
size_t ServingThreads(size_t configured) {
  if (configured > 0) return configured;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  // Counts the processors in the affinity mask. If that call fails, hardware_concurrency is used,
  // and a result of 0 or 1 still gives 2 threads.
  const size_t cpus = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed)
                                                                             : std::thread::hardware_concurrency();
  return std::max<size_t>(cpus, 2);
}

}  // namespace

struct Server::Impl {
  Impl(std::string path, const ServerLimits& l, const platform::Clock& c)
      : connect_path(std::move(path)), limits(l), clock(c) {}

  const std::string connect_path;
  const ServerLimits limits;
  const platform::Clock& clock;
  // Fixed once listening, and read without the lock from then on.
  std::map<std::string, MethodHandler, std::less<>> methods;

  std::mutex mu;
  // Set by Listen and by Stop. Once it is set, RegisterMethod and SetLog are ignored and Listen is
  // refused.
  bool started = false;
  ServerLog log;
  std::unique_ptr<ConnectionLoop> loop;

  void Run(ConnectionLoop::Call call) {
    ServerCall context(*loop, call);
    Outcome outcome = Dispatch(methods, call.request, context);
    SendQueue::Undelivered undo = context.TakeUndo();
    // What the method's reply was to make good is undone when an error goes out instead.
    if (!outcome.succeeded && undo) {
      // The undo runs here at once and is not passed on, so it cannot run a second time if the
      // error reply goes undelivered.
      undo();
      undo = nullptr;
    }
    // A successful reply carries the undo as its Undelivered callback, so the method's effect is
    // undone if the reply is dropped.
    loop->Reply(call, std::move(outcome.reply), std::move(undo));
  }
};

Server::Server(std::string connect_path, const ServerLimits& limits, const platform::Clock& clock)
    : impl_(std::make_unique<Impl>(std::move(connect_path), limits, clock)) {}

Server::~Server() { Stop(); }

void Server::RegisterMethod(std::string name, MethodHandler handler) {
  std::lock_guard lock(impl_->mu);
  // Ignored after Listen or Stop, because methods is read without the lock once serving starts. A
  // repeated name replaces the earlier handler.
  if (impl_->started) return;
  impl_->methods.insert_or_assign(std::move(name), std::move(handler));
}

void Server::SetLog(ServerLog log) {
  std::lock_guard lock(impl_->mu);
  if (!impl_->started) impl_->log = std::move(log);
}

Result<int> Server::Listen(const std::string& address, int port) {
  Impl& s = *impl_;
  std::lock_guard lock(s.mu);
  if (s.started) return Fail("rpc: server already started");
  auto listener = ListenTcp(address, port);
  if (!listener) return Fail(listener.error());
  auto bound = LocalPort(listener->fd());
  if (!bound) return Fail(bound.error());
  // started is set before the loop starts, so a failed Start still counts as started and Listen
  // cannot be retried.
  s.started = true;
  s.loop = std::make_unique<ConnectionLoop>(s.connect_path, s.limits, s.clock,
                                            [&s](ConnectionLoop::Call call) { s.Run(std::move(call)); }, s.log);
  if (auto started = s.loop->Start(std::move(*listener), ServingThreads(s.limits.threads)); !started) {
    return Fail(started.error());
  }
  return *bound;
}

void Server::Stop() {
  Impl& s = *impl_;
  std::lock_guard lock(s.mu);
  s.started = true;  // no Listen after Stop
  if (s.loop) s.loop->Stop();
}

ServerStats Server::Stats() const {
  std::lock_guard lock(impl_->mu);
  return impl_->loop ? impl_->loop->Stats() : ServerStats{};
}

}  // namespace platform::rpc
