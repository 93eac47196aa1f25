#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace platform {

// The fields that the object store returns with a failed call (HTTP status 400 or more).
struct ServiceErrorFields {
  std::string code;
  std::string message;
  std::string request_id;
  int status_code = 0;
  // An earlier attempt of the same request went out and no answer came back: the service
  // may have carried it out, so this answer can describe the state that attempt left.
  bool after_unanswered_attempt = false;
};

// An error value: a message text and a kind. Callers decide by the kind, never by the text,
// which stays free to be reworded; for the SDK's service errors the fields come with it.
// Callers that add context build a new plain Error with their own text.
//
// All of it sits behind one pointer: a Result that succeeds, the common case on every chunk a
// stream reads, then costs one word for its error side instead of the whole error.
class Error {
 public:
  enum class Kind {
    kPlain,
    kClient,          // an SDK call failed on the client side
    kService,         // the object store answered an SDK call with a status of 400 or more
    kConnectionLost,  // an RPC call's connection ended: only a new connection can carry it again
    kNoReply,         // an RPC call's deadline passed unanswered; its connection goes on
    kPeer,            // the RPC peer answered the call with this error text
    kRetryLater,      // the task cannot go on yet and is to be handed out again later
  };

  Error() = default;
  explicit Error(std::string message) : Error(Kind::kPlain, std::move(message)) {}
  Error(Kind kind, std::string message) : state_(std::make_unique<State>(std::move(message))) {
    state_->kind = kind;
  }
  // Out of line: where a Result's destructor is inlined, GCC's optimiser cannot see that the
  // error side is alive only when the value side is not, and warns of a free of the value.
  Error(const Error& other);
  Error& operator=(const Error& other);
  Error(Error&&) noexcept = default;
  Error& operator=(Error&& other) noexcept;
  ~Error();

  static Error Client(std::string message) { return Error(Kind::kClient, std::move(message)); }
  static Error Service(ServiceErrorFields fields, std::string message) {
    Error e(Kind::kService, std::move(message));
    e.state_->service = std::move(fields);
    return e;
  }

  const std::string& Message() const { return state().message; }
  Kind kind() const { return state().kind; }
  bool IsClientError() const { return kind() == Kind::kClient; }
  bool IsServiceError() const { return kind() == Kind::kService; }
  // Present only for service errors.
  const std::optional<ServiceErrorFields>& ServiceFields() const { return state().service; }

 private:
  struct State {
    explicit State(std::string text = {}) : message(std::move(text)) {}
    std::string message;
    Kind kind = Kind::kPlain;
    std::optional<ServiceErrorFields> service;
  };

  // A default-made or moved-from error reads as an empty plain one.
  const State& state() const {
    static const State kEmpty;
    return state_ ? *state_ : kEmpty;
  }

  std::unique_ptr<State> state_;
};

static_assert(sizeof(Error) == sizeof(void*), "an error is one pointer, so a success stays small");

// The outcome of an operation: a value, or the Error that stopped it. The class itself is
// [[nodiscard]], so an outcome dropped anywhere (a lambda's included) fails the build.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
  using Base = std::expected<T, Error>;

 public:
  using Base::Base;
  using Base::operator=;
  Result() = default;
  Result(const Base& other) : Base(other) {}
  Result(Base&& other) : Base(std::move(other)) {}
};

// `return platform::Fail("text");` from any function returning Result<T>.
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> Fail(Error error) { return std::unexpected<Error>(std::move(error)); }

}  // namespace platform
