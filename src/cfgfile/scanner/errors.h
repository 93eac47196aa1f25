#pragma once

#include <string>
#include <vector>

#include "cfgfile/token/position.h"
#include "platform/error.h"

namespace cfgfile::scanner {

// One lexical error and where it was found.
struct Error {
  token::Position Pos;
  std::string Msg;

  // "position: message" when the position names a file or is valid, else the message.
  std::string Text() const;
};

// The errors of one scan, in the order they were reported.
class ErrorList {
 public:
  void Add(token::Position pos, std::string msg);
  void Reset() { errors_.clear(); }
  int Len() const { return static_cast<int>(errors_.size()); }
  const std::vector<Error>& Errors() const { return errors_; }

  // Orders the errors by file name, then by offset.
  void Sort();
  // Sorts, then keeps only the first error of each line.
  void RemoveMultiples();

  // "no errors", the one error's text, or the first one's followed by the count of the others.
  std::string Text() const;
  // The list as an error, or success when it is empty.
  platform::Result<void> Err() const;

 private:
  std::vector<Error> errors_;
};

}  // namespace cfgfile::scanner
