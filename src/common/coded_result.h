#pragma once

#include <string>

#include "common/codes.h"

namespace common {

// The pool's answer: a result code and, for every code but CodeOK, its text.
struct CodedResult {
  MigrationErrorCodeType code = CodeOK;
  std::string message;

  bool ok() const { return code == CodeOK; }
  friend bool operator==(const CodedResult&, const CodedResult&) = default;
};

}  // namespace common
