/*
 * Reads a configuration file into a record described by section descriptions. readFileInto loads
 * the bytes, registers them with a token file set and resets the positions. readInto then scans
 * the tokens line by line: a header selects a SectionDesc through findSection, and each variable
 * line goes to set, which stores its value in the record. Afterwards that assignment's position is
 * noted, or a list's positions are cleared. The first lexical, syntax or assignment error stops
 * the reading with its file:line:column, and values already set stay in the record.
 */
#include "cfgfile/read.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <variant>

#include "cfgfile/scanner/errors.h"
#include "cfgfile/scanner/scanner.h"
#include "cfgfile/set.h"
#include "cfgfile/token/position.h"
#include "cfgfile/unquote.h"
#include "platform/ascii.h"
#include "platform/errno_error.h"
#include "platform/sprintf.h"

namespace cfgfile::detail {
namespace {

using platform::Result;
using token::Token;

// A comment counts as ending the line, so one may follow a header or a value.
bool endsLine(Token tok) { return tok == Token::kEol || tok == Token::kEof || tok == Token::kComment; }

// The grammar: section headers in brackets, then variables "name = value" or a bare name.
Result<void> readInto(void* record, const std::vector<SectionDesc>& sections, token::FileSet& fset,
                      token::File* file, std::string_view src, Positions* positions) {
  // The scanner's handler collects errors into this list, and scan() returns them after each
  // token.
  scanner::ErrorList errors;
  scanner::Scanner s;
  s.Init(file, src, [&errors](const token::Position& p, const std::string& m) { errors.Add(p, m); }, 0);

  scanner::Scanned t{};
  // Every scan is checked: the first lexical error ends the reading.
  auto scan = [&]() -> Result<void> {
    t = s.Scan();
    return errors.Err();
  };
  auto syntaxError = [&](std::string_view msg) {
    return platform::Fail(platform::Sprintf("%s: %s", fset.PositionFor(t.pos).String(), msg));
  };

  // section stays null until the first header, so a variable before any header is refused.
  const SectionDesc* section = nullptr;
  std::string section_name;
  std::string subsection;
  if (auto r = scan(); !r) return r;
  for (;;) {
    switch (t.tok) {
      case Token::kEof:
        return {};
      case Token::kEol:
        if (auto r = scan(); !r) return r;
        break;
      case Token::kLbrack: {
        if (auto r = scan(); !r) return r;
        if (t.tok != Token::kIdent) return syntaxError("expected section name");
        section_name = t.lit;
        const std::string name_at = fset.PositionFor(t.pos).String();
        subsection.clear();
        if (auto r = scan(); !r) return r;
        // A quoted string after the name is a subsection, as in [Worker "x"]; it is unquoted, and
        // an empty one is refused.
        if (t.tok == Token::kString) {
          subsection = unquote(t.lit);
          if (subsection.empty()) return syntaxError("empty subsection name");
          if (auto r = scan(); !r) return r;
        }
        if (t.tok != Token::kRbrack) {
          return syntaxError(subsection.empty() ? "expected subsection name or right bracket"
                                                : "expected right bracket");
        }
        if (auto r = scan(); !r) return r;
        if (!endsLine(t.tok)) return syntaxError("expected EOL, EOF, or comment");
        // A header that names no section refuses the file even when no variable follows.
        auto found = findSection(sections, section_name, subsection, name_at);
        if (!found) return platform::Fail(found.error());
        section = *found;
        break;
      }
      case Token::kIdent: {
        if (section == nullptr) return syntaxError("expected section header");
        const std::string name(t.lit);
        const std::string name_at = fset.PositionFor(t.pos).String();
        if (auto r = scan(); !r) return r;
        // A name followed directly by the end of its line is passed to set as blank, with an empty
        // value.
        const bool blank = endsLine(t.tok);
        std::string value;
        if (!blank) {
          if (t.tok != Token::kAssign) return syntaxError("expected '='");
          if (auto r = scan(); !r) return r;
          if (t.tok != Token::kString) return syntaxError("expected value");
          value = unquote(t.lit);
          if (auto r = scan(); !r) return r;
          if (!endsLine(t.tok)) return syntaxError("expected EOL, EOF, or comment");
        }
        // set resolves the name within the chosen section and returns the variable's description.
        // The position is then kept under the description's names rather than the file's spelling,
        // which is how checks look it up.
        auto variable = set(record, *section, section_name, subsection, name, blank, value, name_at);
        if (!variable) return platform::Fail(variable.error());
        if (positions != nullptr) {
          // A bare name whose field is a string list empties that list, so its old positions are
          // dropped too. Any other assignment appends one position, so a list's positions keep
          // pace with its elements.
          const bool clears =
              blank && std::holds_alternative<std::vector<std::string>*>((*variable)->locate(section->locate(record)));
          if (clears) {
            positions->Clear(section->name, (*variable)->name);
          } else {
            positions->Note(section->name, (*variable)->name, name_at);
          }
        }
        break;
      }
      default:
        return syntaxError(section == nullptr ? "expected section header"
                                              : "expected section header or variable declaration");
    }
  }
}

// "op name: reason", the reason as the system error text in lower case.
platform::Error fileError(std::string_view op, const std::string& filename, int error_number) {
  // Only the first letter is lowered, so "No such file or directory" becomes "open agent.conf: no
  // such file or directory".
  std::string reason = platform::ErrnoText(error_number);
  if (!reason.empty()) reason[0] = platform::AsciiLower(reason[0]);
  return platform::Error(platform::Sprintf("%s %s: %s", op, filename, reason));
}

// Closes the descriptor on every return path of readWholeFile, read errors included.
class FileCloser {
 public:
  explicit FileCloser(int fd) : fd_(fd) {}
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;
  ~FileCloser() { ::close(fd_); }

 private:
  int fd_;
};

Result<std::string> readWholeFile(const std::string& filename) {
  const int fd = ::open(filename.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return platform::Fail(fileError("open", filename, errno));
  FileCloser closer(fd);
  std::string bytes;
  char buffer[16 * 1024];
  // Reads 16 KiB at a time until end of file, retrying a read that a signal interrupted.
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return platform::Fail(fileError("read", filename, errno));
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

Result<void> readFileInto(void* record, const std::vector<SectionDesc>& sections, const std::string& filename,
                          Positions* positions) {
  auto bytes = readWholeFile(filename);
  if (!bytes) return platform::Fail(bytes.error());
  // Positions are ints; no configuration file comes near that size.
  if (bytes->size() >= static_cast<size_t>(std::numeric_limits<int>::max() / 2)) {
    return platform::Fail(platform::Sprintf("read %s: file too large", filename));
  }
  token::FileSet fset;
  // The file is registered at the set's next base with its byte length, so scanner offsets map
  // back to line and column for messages.
  token::File* file = fset.AddFile(filename, fset.Base(), static_cast<int>(bytes->size()));
  // Positions are reset only after the file has been read, so an unreadable file leaves the
  // earlier positions untouched.
  if (positions != nullptr) positions->Reset(filename);
  return readInto(record, sections, fset, file, *bytes, positions);
}

}  // namespace cfgfile::detail
