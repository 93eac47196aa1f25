#pragma once

#include <string>
#include <utility>
#include <vector>

#include "cfgfile/record.h"
#include "platform/error.h"

namespace cfgfile {

namespace detail {
[[nodiscard]] platform::Result<void> readFileInto(void* record, const std::vector<SectionDesc>& sections,
                                                  const std::string& filename);
}  // namespace detail

// Reads the configuration file into target as spec describes it. Fails with the first error:
// the file's open or read error, a lexical or syntax error with its file:line:column, or a
// section, variable or value that does not fit the record. On failure target is unchanged.
template <class R>
[[nodiscard]] platform::Result<void> ReadFileInto(R& target, const std::string& filename,
                                                  const RecordSpec<R>& spec) {
  R scratch = target;
  auto read = detail::readFileInto(&scratch, spec.Sections(), filename);
  if (read) target = std::move(scratch);
  return read;
}

}  // namespace cfgfile
