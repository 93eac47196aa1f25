#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::rpc {

// How much of a peer's bytes an error text repeats.
inline constexpr size_t kMaxEchoBytes = 256;

// `text` cut to at most `max_bytes` bytes, before a UTF-8 sequence that the cut would split,
// and ending in "..." when it was cut.
std::string CutText(std::string_view text, size_t max_bytes);

// Bytes a peer sent (a method name, a task id, an address) as an error text repeats them.
inline std::string PeerEcho(std::string_view bytes) { return CutText(bytes, kMaxEchoBytes); }

}  // namespace platform::rpc
