#pragma once

#include <functional>

namespace platform::rpc {

// What a call showed of its caller.
enum class Standing {
  // What the service asks of a caller (a token, or a name only such a caller knows).
  kTrusted,
  // That, and the caller holds work the service gave it (a lease it renews).
  kHoldsWork,
};

// What a method may learn of, and arrange for, the connection its call came on.
class CallContext {
 public:
  virtual ~CallContext() = default;

  // The caller has shown `standing`: its connection makes room for new ones at the cap only
  // once it has made no call for long, and one that holds work only after every other
  // (see ConnectionTable). False when the connection has ended already, so that no reply
  // can reach the caller: the method then leaves undone what only its reply would make good.
  [[nodiscard]] virtual bool Trust(Standing standing) = 0;

  // Has `undo` run, once, when the method's reply does not reach the connection in full:
  // the connection ended first, the caller had ended its side of the stream by the time the
  // reply was ready (it is then not sent), or the reply turned out too large to send. Once
  // per call.
  virtual void OnUndelivered(std::function<void()> undo) = 0;
};

}  // namespace platform::rpc
