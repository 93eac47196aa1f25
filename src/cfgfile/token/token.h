#pragma once

namespace cfgfile::token {

// The lexical tokens of a configuration file. The gaps (3, 6, 7, 12) are kept so the values
// stay those of the token classes' ranges.
enum class Token : int {
  kIllegal = 0,
  kEof = 1,
  kComment = 2,
  kIdent = 4,    // a section or variable name
  kString = 5,   // a quoted subsection name or a variable value
  kAssign = 8,   // =
  kLbrack = 9,   // [
  kRbrack = 10,  // ]
  kEol = 11,
};

}  // namespace cfgfile::token
