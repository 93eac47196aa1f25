/*
 * Defines Error's copy, assignment and destructor out of line; a copy deep-copies the state, and
 * an empty error stays empty.
 */
#include "platform/error.h"

namespace platform {

Error::Error(const Error& other) : state_(other.state_ ? std::make_unique<State>(*other.state_) : nullptr) {}

Error& Error::operator=(const Error& other) {
  if (this != &other) *this = Error(other);
  return *this;
}

Error& Error::operator=(Error&& other) noexcept = default;

Error::~Error() = default;

}  // namespace platform
