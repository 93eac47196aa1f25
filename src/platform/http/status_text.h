#pragma once

#include <string_view>

namespace platform::http {

// The standard reason phrase of a status code, empty for codes it does not know. Used where
// the answer carries none (HTTP/2).
std::string_view StatusText(int code);

}  // namespace platform::http
