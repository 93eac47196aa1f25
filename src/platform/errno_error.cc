#include "platform/errno_error.h"

#include <cstring>

namespace platform {

// The GNU strerror_r: it returns its text, either a constant one or one written into the
// buffer, where strerror would hand back a buffer that its next call frees.
std::string ErrnoText(int code) {
  char buffer[256];
  return strerror_r(code, buffer, sizeof buffer);
}

Error ErrnoError(std::string_view step, int code) {
  std::string text(step);
  text += ": ";
  text += ErrnoText(code);
  return Error(std::move(text));
}

}  // namespace platform
