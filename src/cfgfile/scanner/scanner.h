#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/utf8.h"
#include "cfgfile/token/position.h"
#include "cfgfile/token/token.h"

namespace cfgfile::scanner {

using Mode = unsigned;
// Return comments as kComment tokens instead of skipping them.
inline constexpr Mode kScanComments = 1;

using ErrorHandler = std::function<void(const token::Position& pos, const std::string& msg)>;

struct Scanned {
  token::Pos pos;
  token::Token tok;
  // The source bytes of the token (for a value with carriage returns, a copy without
  // them); valid until the next Scan.
  std::string_view lit;
};

// Splits a configuration file into tokens in one pass, reporting every lexical error to the
// handler and going on after it. After "=" the rest of the line is one value token.
class Scanner {
 public:
  // src must outlive the scanner and hold exactly file->Size() bytes.
  void Init(token::File* file, std::string_view src, ErrorHandler handler, Mode mode);

  Scanned Scan();

  // Errors reported so far.
  int ErrorCount() const { return error_count_; }

 private:
  using Rune = platform::Rune;

  void next();
  void error(size_t offset, const std::string& msg);
  void skipWhitespace();
  std::string_view scanIdentifier();
  std::string_view scanComment(size_t start);
  std::string_view scanString(size_t start);
  std::string_view scanValString();
  void scanEscape(std::string_view allowed);
  std::string_view slice(size_t start, size_t end) const { return src_.substr(start, end - start); }

  token::File* file_ = nullptr;
  std::string_view src_;
  ErrorHandler handler_;
  Mode mode_ = 0;

  Rune ch_ = -1;         // current character, -1 at the end
  size_t offset_ = 0;    // of ch_
  size_t rd_offset_ = 0; // of the byte after ch_
  bool next_val_ = false;
  int error_count_ = 0;
  std::string value_without_cr_;
};

}  // namespace cfgfile::scanner
