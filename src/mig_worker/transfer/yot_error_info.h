#pragma once

#include <string>

#include "platform/error.h"

namespace worker {

struct YotErrorInfo {
  // The store answered with an error status: a further attempt would meet the same answer.
  bool serviceError = false;
  std::string text;
};

// Client errors give "message: <message>", service errors "Code: <code>, Message: <message>",
// any other error its own text.
YotErrorInfo getYotErrorInfo(const platform::Error& err);

}  // namespace worker
