#pragma once

#include <functional>
#include <memory>
#include <string>

#include <msgpack.hpp>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/rpc/call_context.h"
#include "platform/rpc/record.h"
#include "platform/rpc/server_limits.h"
#include "platform/rpc/server_log.h"

namespace platform::rpc {

// A method as the channel sees it: the request record in, the encoded reply record out.
using MethodHandler = std::function<Result<std::string>(const msgpack::object& record, CallContext& call)>;

// The serving end of the RPC channel: named methods taking one request record and filling
// one reply record, served over TCP after an HTTP CONNECT handshake. A fixed set of threads
// serves every connection and runs the calls (see ConnectionLoop): calls from all
// connections run concurrently, and replies leave in the order the calls finish. The port
// may be reachable by anyone, so every connection is held to the ServerLimits.
class Server {
 public:
  template <class Req, class Resp>
  using Handler = std::function<Result<void>(const Req&, Resp&)>;
  // A handler that also sees its call's connection.
  template <class Req, class Resp>
  using CallHandler = std::function<Result<void>(const Req&, Resp&, CallContext&)>;

  // `connect_path`: the one path at which CONNECT opens the RPC stream. `clock` outlives
  // the server.
  explicit Server(std::string connect_path, const ServerLimits& limits = {},
                  const platform::Clock& clock = platform::SystemClock());
  ~Server();  // Stop()
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Registers the method `name` ("Service.Method"); every registration comes before Listen.
  // A handler's error travels to the caller as its text.
  template <class Req, class Resp>
  void Register(std::string name, CallHandler<Req, Resp> handler) {
    RegisterMethod(std::move(name), [handler = std::move(handler)](const msgpack::object& record,
                                                                   CallContext& call) -> Result<std::string> {
      Req request{};
      if (auto decoded = DecodeRecord(record, request); !decoded) return Fail(decoded.error());
      Resp reply{};
      if (auto done = handler(request, reply, call); !done) return Fail(done.error());
      return EncodeRecord(reply);
    });
  }
  template <class Req, class Resp>
  void Register(std::string name, Handler<Req, Resp> handler) {
    CallHandler<Req, Resp> with_call = [handler = std::move(handler)](const Req& request, Resp& reply,
                                                                      CallContext&) { return handler(request, reply); };
    Register<Req, Resp>(std::move(name), std::move(with_call));
  }
  // A method of a service object that outlives the server.
  template <class Service, class Req, class Resp>
  void Register(std::string name, const Service* service,
                Result<void> (Service::*method)(const Req&, Resp&, CallContext&) const) {
    CallHandler<Req, Resp> bound = [service, method](const Req& request, Resp& reply, CallContext& call) {
      return (service->*method)(request, reply, call);
    };
    Register<Req, Resp>(std::move(name), std::move(bound));
  }

  // Where the server reports faults of its own, such as a listener it cannot watch; set
  // before Listen. Unset: they go unreported.
  void SetLog(ServerLog log);

  // Listens on address:port (an empty address: every interface of both IP families; port 0:
  // a free port) and serves from background threads. Returns the port listened on.
  Result<int> Listen(const std::string& address, int port);

  // Closes the listener and every connection, and returns once the running calls have
  // returned. The server cannot listen again.
  void Stop();

  ServerStats Stats() const;

 private:
  struct Impl;
  void RegisterMethod(std::string name, MethodHandler handler);

  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::rpc
