#pragma once

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cfgfile/record.h"
#include "platform/error.h"

namespace cfgfile {

// Where the file set each variable, for checks of its values that name the place: from
// "Section.Variable" (spelt as the record's description spells them) to the position
// (file:line:column) of each assignment in file order; a bare list name clears its positions
// with its values, so the positions of a list follow its elements.
using Positions = std::unordered_map<std::string, std::vector<std::string>>;

namespace detail {
platform::Result<void> readFileInto(void* record, const std::vector<SectionDesc>& sections,
                                                  const std::string& filename, Positions* positions);
}  // namespace detail

// Reads the configuration file into target as spec describes it. Fails with the first error:
// the file's open or read error, a lexical or syntax error with its file:line:column, or a
// section, variable or value that does not fit the record. On failure target is unchanged.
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
