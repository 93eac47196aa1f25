/*
 * Turns configuration source into tokens one character at a time. next decodes the character at
 * rd_offset_ into ch_ and records each line start in the File as it passes a newline. Scan skips
 * blanks, then picks a token by the current character. An "=" sets next_val_, so the following
 * Scan reads the rest of the line as one value through scanValString. Lexical errors go to the
 * handler and are counted, and scanning goes on after them.
 */
#include "cfgfile/scanner/scanner.h"

#include <charconv>
#include <utility>

#include "cfgfile/internal/fatal.h"
#include "cfgfile/internal/runes.h"
#include "platform/ascii.h"
#include "platform/utf8.h"

namespace cfgfile::scanner {
namespace {

using platform::Rune;
using token::Token;

// A character from 0x80 up counts as a letter only if the Unicode table says so.
bool isLetter(Rune ch) {
  return ('a' <= ch && ch <= 'z') || ('A' <= ch && ch <= 'Z') ||
         (ch >= 0x80 && internal::IsLetter(ch));
}

bool isDigit(Rune ch) {
  // Below 0x100 only the ASCII digits count.
  return ('0' <= ch && ch <= '9') || (ch >= 0x100 && internal::IsDecimalDigit(ch));
}

// A newline is not a blank here, because Scan returns it as its own kEol token.
bool isWhiteSpace(Rune ch) { return ch == ' ' || ch == '\t' || ch == '\r'; }

// "U+" with at least four upper-case hexadecimal digits, then the character in single
// quotes when it is printable.
std::string describeCodePoint(Rune ch) {
  // Eight characters hold any unsigned code point in hexadecimal. For example, 0xe9 becomes "e9",
  // then "E9", then "U+00E9".
  char hex[8];
  const auto end = std::to_chars(hex, hex + sizeof hex, static_cast<unsigned>(ch), 16).ptr;
  std::string digits(hex, end);
  digits = platform::AsciiUpper(digits);
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
  std::string text = "U+" + digits;
  if (platform::IsPrint(ch)) {
    text += " '";
    platform::AppendRune(text, ch);
    text += "'";
  }
  return text;
}

constexpr std::string_view kSubsectionEscapes = "\"\\";
constexpr std::string_view kValueEscapes = "\"\\nt";

}  // namespace

void Scanner::Init(token::File* file, std::string_view src, ErrorHandler handler, Mode mode) {
  // The size must match because line starts and positions are later checked against the file's
  // size.
  if (file->Size() < 0 || static_cast<size_t>(file->Size()) != src.size()) {
    internal::ProgrammingError("file size does not match source length");
  }
  file_ = file;
  src_ = src;
  handler_ = std::move(handler);
  mode_ = mode;
  // A start value other than a newline keeps the first next() from recording a line start.
  ch_ = ' ';
  offset_ = 0;
  rd_offset_ = 0;
  next_val_ = false;
  error_count_ = 0;
  next();
}

void Scanner::next() {
  if (rd_offset_ >= src_.size()) {
    offset_ = src_.size();
    // A newline as the last character would start a line at the file's size, which AddLine
    // ignores.
    if (ch_ == '\n') file_->AddLine(static_cast<int>(offset_));
    ch_ = -1;
    return;
  }
  offset_ = rd_offset_;
  // The line after a newline starts at the character that follows it. For example, reading the "b"
  // of "a\nb" records offset 2.
  if (ch_ == '\n') file_->AddLine(static_cast<int>(offset_));
  Rune r = static_cast<unsigned char>(src_[rd_offset_]);
  int width = 1;
  if (r == 0) {
    error(offset_, "illegal character NUL");
  } else if (r >= 0x80) {
    const platform::DecodedRune d = platform::DecodeRune(src_.substr(rd_offset_));
    r = d.rune;
    width = d.width;
    // A kRuneError of width 1 marks an undecodable byte. A wider one is an encoded U+FFFD and is
    // accepted.
    if (r == platform::kRuneError && width == 1) error(offset_, "illegal UTF-8 encoding");
  }
  rd_offset_ += width;
  ch_ = r;
}

void Scanner::error(size_t offset, const std::string& msg) {
  // The handler is optional, but the error is counted either way.
  if (handler_) handler_(file_->PositionFor(file_->PosAt(static_cast<int>(offset))), msg);
  ++error_count_;
}

void Scanner::skipWhitespace() {
  while (isWhiteSpace(ch_)) next();
}

std::string_view Scanner::scanIdentifier() {
  const size_t start = offset_;
  while (isLetter(ch_) || isDigit(ch_) || ch_ == '-') next();
  return slice(start, offset_);
}

std::string_view Scanner::scanComment(size_t start) {
  while (ch_ != '\n' && ch_ >= 0) next();
  return slice(start, offset_);
}

// After a backslash: the escaped character must be one of allowed; else the error, and the
// character is read as an ordinary one.
void Scanner::scanEscape(std::string_view allowed) {
  // Only an ASCII character can match. An escaped character is consumed only when it is allowed;
  // otherwise it stays current and the caller's loop reads it as an ordinary one.
  if (ch_ > 0 && ch_ < 0x80 && allowed.find(static_cast<char>(ch_)) != std::string_view::npos) {
    next();
    return;
  }
  error(offset_, "unknown escape sequence");
}

// A quoted subsection name; the opening quote at start is already consumed.
std::string_view Scanner::scanString(size_t start) {
  while (ch_ != '"') {
    // The error is reported at the opening quote, and the literal runs up to the newline or the
    // end.
    if (ch_ == '\n' || ch_ < 0) {
      error(start, "string not terminated");
      return slice(start, offset_);
    }
    const Rune ch = ch_;
    next();
    // The character after a backslash is consumed here, so an escaped quote does not close the
    // string.
    if (ch == '\\') scanEscape(kSubsectionEscapes);
  }
  // The closing quote is consumed, so the literal includes both quotes.
  next();
  return slice(start, offset_);
}

// The value after "=": up to a newline, comment or the end outside quotes. Quotes, escapes
// and line continuations stay in the literal for the reader to remove; unquoted trailing
// blanks do not.
std::string_view Scanner::scanValString() {
  const size_t start = offset_;
  size_t end = start;
  bool in_quote = false;
  bool has_cr = false;
  // Inside quotes, ';', '#' and the end do not stop the loop. A newline or the end reached inside
  // quotes is reported below.
  while (in_quote || (ch_ >= 0 && ch_ != '\n' && ch_ != ';' && ch_ != '#')) {
    const Rune ch = ch_;
    next();
    if (ch == '\\' && in_quote) {
      scanEscape(kValueEscapes);
    } else if (ch == '\\') {
      // A line continuation is a backslash, an optional carriage return, then a newline. All three
      // are consumed and stay in the literal.
      if (ch_ == '\r') {
        has_cr = true;
        next();
      }
      if (ch_ != '\n') {
        error(start, "unquoted '\\' must be followed by new line");
        break;
      }
      next();
    } else if (ch == '"') {
      in_quote = !in_quote;
    } else if (ch == '\r') {
      has_cr = true;
    } else if (ch < 0 || (in_quote && ch == '\n')) {
      error(start, "string not terminated");
      break;
    }
    // end follows the last character that is not blank or is quoted, so trailing blanks are
    // dropped. For example, a b followed by two spaces gives "a b", while blanks inside quotes are
    // kept.
    if (in_quote || !isWhiteSpace(ch)) end = offset_;
  }

  const std::string_view lit = slice(start, end);
  // Carriage returns are removed in a copy kept in value_without_cr_, which the next value
  // overwrites.
  if (!has_cr) return lit;
  value_without_cr_.clear();
  for (char c : lit) {
    if (c != '\r') value_without_cr_.push_back(c);
  }
  return value_without_cr_;
}

Scanned Scanner::Scan() {
  for (;;) {
    skipWhitespace();
    const token::Pos pos = file_->PosAt(static_cast<int>(offset_));
    // A value token follows every "=", even an empty one. For example, "x =" at the end of a line
    // gives an empty value at the newline.
    if (next_val_) {
      next_val_ = false;
      return {pos, Token::kString, scanValString()};
    }
    const Rune ch = ch_;
    if (isLetter(ch)) return {pos, Token::kIdent, scanIdentifier()};

    const size_t start = offset_;
    // The character is consumed before the switch, so even an illegal one is not read again.
    next();  // always make progress
    switch (ch) {
      case -1:
        return {pos, Token::kEof, {}};
      case '\n':
        return {pos, Token::kEol, slice(start, offset_)};
      case '"':
        return {pos, Token::kString, scanString(start)};
      case '[':
        return {pos, Token::kLbrack, slice(start, offset_)};
      case ']':
        return {pos, Token::kRbrack, slice(start, offset_)};
      case '=':
        next_val_ = true;
        return {pos, Token::kAssign, slice(start, offset_)};
      case '#':
      case ';': {
        const std::string_view comment = scanComment(start);
        if ((mode_ & kScanComments) != 0) return {pos, Token::kComment, comment};
        // In skipping mode the comment is dropped, and the newline after it becomes the next
        // token.
        continue;
      }
      default:
        error(start, "illegal character " + describeCodePoint(ch));
        return {pos, Token::kIllegal, slice(start, offset_)};
    }
  }
}

}  // namespace cfgfile::scanner
