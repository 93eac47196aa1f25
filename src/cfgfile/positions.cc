/*
 * Records the position of each assignment per section and variable, in file order, under the key
 * "section.variable", and turns them into names for messages. The reader calls Reset once per
 * file, then Note or Clear for each assignment. Checks afterwards ask Of or Name.
 */
#include "cfgfile/positions.h"

#include "platform/sprintf.h"

namespace cfgfile {

std::string NameVariable(std::string_view position, std::string_view section, std::string_view variable) {
  const std::string named = platform::Sprintf("[%s] %q", section, variable);
  // For example, position "agent.conf:12:1" gives `agent.conf:12:1: [Agent] "MaxCpus"`, and an
  // empty position leaves only the bracketed part.
  return position.empty() ? named : std::string(position) + ": " + named;
}

std::string Positions::Key(std::string_view section, std::string_view variable) {
  return std::string(section) + "." + std::string(variable);
}

std::string Positions::Of(std::string_view section, std::string_view variable, size_t element) const {
  const auto found = at_.find(Key(section, variable));
  // An unset or cleared variable falls back to the file's name, which is empty before any Reset.
  // So does an element index past the recorded ones.
  if (found == at_.end() || found->second.empty()) return file_;
  const std::vector<std::string>& at = found->second;
  if (element == kLast) return at.back();
  return element < at.size() ? at[element] : file_;
}

std::string Positions::Name(std::string_view section, std::string_view variable, size_t element) const {
  return NameVariable(Of(section, variable, element), section, variable);
}

void Positions::Reset(std::string file) {
  file_ = std::move(file);
  at_.clear();
}

void Positions::Note(std::string_view section, std::string_view variable, std::string position) {
  at_[Key(section, variable)].push_back(std::move(position));
}

void Positions::Clear(std::string_view section, std::string_view variable) { at_.erase(Key(section, variable)); }

}  // namespace cfgfile
