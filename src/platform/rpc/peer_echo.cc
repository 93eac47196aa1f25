#include "platform/rpc/peer_echo.h"

namespace platform::rpc {

std::string CutText(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  size_t cut = max_bytes;
  // Back up over continuation bytes (10xxxxxx) to the start of the sequence they belong to.
  for (size_t back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80; ++back) --cut;
  return std::string(text.substr(0, cut)) + "...";
}

}  // namespace platform::rpc
