#pragma once

#include <string>

namespace utils {

// max(n, 1) random letters and digits. The generator is seeded with the current Unix
// second, so two calls within one second give the same text: good enough for telling
// apart local list files, never for anything secret.
std::string GenRandomString(int n);

}  // namespace utils
