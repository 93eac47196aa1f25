#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform {

// The system's text for an errno value, worded as strerror words it ("No such file or
// directory") but without its shared buffer, so that any thread may ask.
std::string ErrnoText(int code);

// "<step>: <ErrnoText(code)>", how a failed system call is reported: the step names the call
// and what it worked on, as in ErrnoError("open " + path, errno).
Error ErrnoError(std::string_view step, int code);

}  // namespace platform
