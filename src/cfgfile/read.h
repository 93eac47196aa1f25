#pragma once

#include <string>
#include <utility>
#include <vector>

#include "cfgfile/positions.h"
#include "cfgfile/record.h"
#include "platform/error.h"

namespace cfgfile {

namespace detail {
platform::Result<void> readFileInto(void* record, const std::vector<SectionDesc>& sections,
                                                  const std::string& filename, Positions* positions);
}  // namespace detail

// Reads the configuration file into target as spec describes it. Fails with the first error:
// the file's open or read error, or, opening with its file:line:column, a lexical or syntax
// error or a section, variable or value that does not fit the record (a value's refusal also
// names its section and variable). On failure target is unchanged.
// With `positions`, also notes where each variable was set.
template <class R>
platform::Result<void> ReadFileInto(R& target, const std::string& filename,
                                                  const RecordSpec<R>& spec, Positions* positions = nullptr) {
  R scratch = target;
  auto read = detail::readFileInto(&scratch, spec.Sections(), filename, positions);
  if (read) target = std::move(scratch);
  return read;
}

}  // namespace cfgfile
