#pragma once

#include <string>

namespace nuv::util {

// A random version-4 UUID in canonical text form (36 characters); the request ids.
std::string NewUUID();
inline std::string NewRequestId() { return NewUUID(); }

}  // namespace nuv::util
