#pragma once

namespace fakes {

// A TCP port on 127.0.0.1 that was free a moment ago, outside the range of the local ports
// the kernel gives outgoing connections.
int FreePort();
// Whether something accepts connections on 127.0.0.1:port.
bool PortOpen(int port);

}  // namespace fakes
