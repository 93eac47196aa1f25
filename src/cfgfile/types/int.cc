#include "cfgfile/types/int.h"

#include "cfgfile/internal/fatal.h"
#include "cfgfile/internal/runes.h"
#include "platform/utf8.h"

namespace cfgfile::types {
namespace {

// Unicode white space, which the configuration syntax allows around a number; the ASCII trim of
// platform/ascii.h would leave, say, a no-break space in place.
std::string_view trimSpace(std::string_view s) {
  while (!s.empty()) {
    const platform::DecodedRune d = platform::DecodeRune(s);
    if (!internal::IsSpace(d.rune)) break;
    s.remove_prefix(d.width);
  }
  // Walk back over whole characters: a blank's last byte is never a UTF-8 lead byte.
  while (!s.empty()) {
    size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    const platform::DecodedRune d = platform::DecodeRune(s.substr(start));
    if (start + d.width != s.size() || !internal::IsSpace(d.rune)) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

bool prefix0x(std::string_view s) { return s.starts_with("0x") || s.starts_with("-0x"); }

bool prefix0(std::string_view s) { return s.starts_with("0") || s.starts_with("-0"); }

}  // namespace

platform::Result<std::int64_t> ParseInt(std::string_view text, IntMode mode, IntType type) {
  text = trimSpace(text);
  char verb = 0;
  switch (static_cast<int>(mode)) {
    case Dec:
      verb = 'd';
      break;
    case Hex:
      verb = prefix0x(text) ? 'v' : 'x';
      break;
    case Oct:
      verb = 'o';
      break;
    case Dec | Hex:
      verb = prefix0x(text) ? 'v' : 'd';
      break;
    case Dec | Oct:
      verb = prefix0(text) && !prefix0x(text) ? 'v' : 'd';
      break;
    case Hex | Oct:
      if (!prefix0(text)) return platform::Fail("ambiguous integer value; must include '0' prefix");
      verb = 'v';
      break;
    case Dec | Hex | Oct:
      verb = 'v';
      break;
    default:
      internal::ProgrammingError("unsupported mode");
  }
  return ScanFully(text, verb, type);
}

}  // namespace cfgfile::types
