#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace cfgfile {

// How a message about one variable names it: where the file set it (file:line:column, the
// file alone, or nothing), then its section and its name as the record spells them, as in
// `agent.conf:12:1: [Agent] "MaxCpus"`.
std::string NameVariable(std::string_view position, std::string_view section, std::string_view variable);

// Where a file set each variable, for checks of its values that name the place. Names are
// those of the record's description; a bare list name clears a list's positions with its
// values, so the positions of a list follow its elements.
class Positions {
 public:
  static constexpr size_t kLast = SIZE_MAX;

  // The position of the last assignment of the variable, or of the element-th element of a
  // list; the file's name alone when the file did not set it; empty when no file was read.
  std::string Of(std::string_view section, std::string_view variable, size_t element = kLast) const;
  // The variable as a refusal of its value names it (NameVariable at Of).
  std::string Name(std::string_view section, std::string_view variable, size_t element = kLast) const;

  // For the reader: starts over for the file, notes one assignment, clears a list.
  void Reset(std::string file);
  void Note(std::string_view section, std::string_view variable, std::string position);
  void Clear(std::string_view section, std::string_view variable);

 private:
  static std::string Key(std::string_view section, std::string_view variable);

  std::string file_;
  std::unordered_map<std::string, std::vector<std::string>> at_;
};

}  // namespace cfgfile
