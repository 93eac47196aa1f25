#pragma once

#include <string>

namespace utils {

// max(n, 1) random letters and digits drawn from the kernel's random source, so two calls
// never agree but by chance, however close together.
std::string GenRandomString(int n);

}  // namespace utils
