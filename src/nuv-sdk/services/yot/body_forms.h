#pragma once

#include <utility>

#include "nuv-sdk/nuv/body.h"
#include "platform/error.h"

namespace nuv::yot {

// Hands a body that a method made itself (from a file, a text or a record) to `send`, and
// closes its stream on every path, also when `send` refuses before sending (a sent body is
// closed by the request client too; closing twice is safe). A body that could not be made
// is returned as the error, and nothing is sent.
template <class Send>
auto sendWithOwnBody(platform::Result<Body> body, Send&& send) -> decltype(send(&*body)) {
  if (!body) return platform::Fail(body.error());
  struct CloseAtEnd {
    const Body& body;
    ~CloseAtEnd() {
      if (body.Stream()) body.Stream()->Close();
    }
  } close{*body};
  return std::forward<Send>(send)(&*body);
}

}  // namespace nuv::yot
