#pragma once

#include <functional>

namespace platform::rpc {

// What a method may learn of, and arrange for, the connection its call came on.
class CallContext {
 public:
  virtual ~CallContext() = default;

  // The caller has shown what the service asks of it (a token, or a name only such a caller
  // knows): its connection is never closed to make room for new ones. False when the
  // connection has ended already, so that no reply can reach the caller: the method then
  // leaves undone what only its reply would make good.
  [[nodiscard]] virtual bool Trust() = 0;

  // Has `undo` run, once, when the method's reply does not reach the connection in full:
  // the connection ended first, or the reply turned out too large to send. Once per call.
  virtual void OnUndelivered(std::function<void()> undo) = 0;
};

}  // namespace platform::rpc
