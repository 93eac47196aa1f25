#pragma once

#include <functional>
#include <memory>
#include <string>

#include <msgpack.hpp>

#include "platform/error.h"
#include "platform/rpc/record.h"
#include "platform/rpc/server_limits.h"

namespace platform::rpc {

// A method as the channel sees it: the request record in, the encoded reply record out.
using MethodHandler = std::function<Result<std::string>(const msgpack::object& record)>;

// The serving end of the RPC channel: named methods taking one request record and filling
// one reply record, served over TCP after an HTTP CONNECT handshake. A fixed set of threads
// serves every connection and runs the calls (see ConnectionLoop): calls from all
// connections run concurrently, and replies leave in the order the calls finish. The port
// may be reachable by anyone, so every connection is held to the ServerLimits.
class Server {
 public:
  template <class Req, class Resp>
  using Handler = std::function<Result<void>(const Req&, Resp&)>;

  // `connect_path`: the one path at which CONNECT opens the RPC stream.
  explicit Server(std::string connect_path, const ServerLimits& limits = {});
  ~Server();  // Stop()
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Registers the method `name` ("Service.Method"); every registration comes before Listen.
  // A handler's error travels to the caller as its text.
  template <class Req, class Resp>
  void Register(std::string name, Handler<Req, Resp> handler) {
    RegisterMethod(std::move(name), [handler = std::move(handler)](const msgpack::object& record) -> Result<std::string> {
      Req request{};
      if (auto decoded = DecodeRecord(record, request); !decoded) return Fail(decoded.error());
      Resp reply{};
      if (auto done = handler(request, reply); !done) return Fail(done.error());
      return EncodeRecord(reply);
    });
  }

  // A method of a service object that outlives the server.
  template <class Service, class Req, class Resp>
  void Register(std::string name, Service* service, Result<void> (Service::*method)(const Req&, Resp&)) {
    Register<Req, Resp>(std::move(name), [service, method](const Req& request, Resp& reply) {
      return (service->*method)(request, reply);
    });
  }
  template <class Service, class Req, class Resp>
  void Register(std::string name, const Service* service,
                Result<void> (Service::*method)(const Req&, Resp&) const) {
    Register<Req, Resp>(std::move(name), [service, method](const Req& request, Resp& reply) {
      return (service->*method)(request, reply);
    });
  }

  // A success of `method` shows that the caller holds what the service asks of it (a token):
  // its connection is never closed to make room for new ones at the connection cap.
  void TrustCallersOf(std::string method);

  // Listens on address:port (an empty address: every interface of both IP families; port 0:
  // a free port) and serves from background threads. Returns the port listened on.
  [[nodiscard]] Result<int> Listen(const std::string& address, int port);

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
