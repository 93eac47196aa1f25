#pragma once

#include <functional>
#include <string>

namespace platform::rpc {

// Where the server reports a fault of its own, outside any call (the channel has no log of
// its own; the process gives it one). Called from the serving threads.
using ServerLog = std::function<void(const std::string& text)>;

}  // namespace platform::rpc
