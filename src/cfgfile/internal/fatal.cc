/*
 * Prints the broken interface rule to stderr with a "cfgfile:" prefix, then aborts without
 * returning.
 */
#include "cfgfile/internal/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace cfgfile::internal {

void ProgrammingError(std::string_view what) {
  std::fprintf(stderr, "cfgfile: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

}  // namespace cfgfile::internal
