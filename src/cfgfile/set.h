#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cfgfile/internal/runes.h"
#include "cfgfile/record.h"
#include "platform/error.h"

namespace cfgfile {

// The name a field must have to match a configuration name: a name opening with a letter of
// no case gets an "X" in front (as a field name must open with a capital), and "-" becomes "_".
std::string fieldSearchName(std::string_view name);

// The entry (section or variable) that a name in the file means, or nullptr: the one entry
// whose name equals the search name under simple case folding; two such entries mean none.
template <class Entry>
const Entry* fieldFold(const std::vector<Entry>& entries, std::string_view name) {
  const std::string wanted = fieldSearchName(name);
  const Entry* found = nullptr;
  for (const Entry& entry : entries) {
    if (!internal::EqualFold(entry.name, wanted)) continue;
    if (found != nullptr) return nullptr;
    found = &entry;
  }
  return found;
}

// The section that a header at position `at` (file:line:column) names; the records have no
// subsections. Its refusal opens with the position.
platform::Result<const detail::SectionDesc*> findSection(const std::vector<detail::SectionDesc>& sections,
                                                         std::string_view section, std::string_view subsection,
                                                         std::string_view at);

// Stores one variable of the section, named at position `at`, into record and returns the
// variable it named. A blank variable is a name without "=". Its refusal opens with the
// position, and one of the value with the section and variable it was meant for.
platform::Result<const detail::VariableDesc*> set(void* record, const detail::SectionDesc& section,
                                                  std::string_view section_name, std::string_view subsection,
                                                  std::string_view name, bool blank, const std::string& value,
                                                  std::string_view at);

}  // namespace cfgfile
