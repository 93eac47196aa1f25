/*
 * Turns a scanned literal into its text in one pass: each double quote toggles a quoted state and
 * is dropped, and each backslash escape is replaced, so "a\tb" becomes a, a tab, then b.
 */
#include "cfgfile/unquote.h"

#include "cfgfile/internal/fatal.h"

namespace cfgfile {
namespace {

// The replacement of each character allowed after a backslash; 0 for none.
char unescape(char c) {
  switch (c) {
    case '\\':
      return '\\';
    case '"':
      return '"';
    case 'n':
      return '\n';
    case 't':
      return '\t';
    default:
      return 0;
  }
}

}  // namespace

std::string unquote(std::string_view literal) {
  std::string out;
  out.reserve(literal.size());
  bool quoted = false;
  bool escaped = false;
  for (const char c : literal) {
    if (escaped) {
      escaped = false;
      // Outside quotes, a backslash before a newline is a line continuation and both characters
      // are dropped. Inside quotes it is an error, as is any escape without a replacement.
      if (const char r = unescape(c); r != 0) {
        out.push_back(r);
      } else if (quoted || c != '\n') {
        internal::ProgrammingError("invalid escape sequence");
      }
      continue;
    }
    if (c == '"') {
      quoted = !quoted;
    } else if (c == '\\') {
      escaped = true;
    } else {
      out.push_back(c);
    }
  }
  if (quoted) internal::ProgrammingError("missing end quote");
  if (escaped) internal::ProgrammingError("invalid escape sequence");
  return out;
}

}  // namespace cfgfile
