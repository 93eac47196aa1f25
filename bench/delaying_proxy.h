#pragma once

#include <chrono>
#include <memory>
#include <vector>

namespace bench {

// TCP proxies on 127.0.0.1 that hold every byte for a fixed delay before passing it on, in
// each direction, as a wide-area link's latency does: bytes keep flowing, each piece leaves
// `delay` after it arrived, with no cap on the rate. A new connection's first bytes also wait
// out the round trip of a handshake, so that a client opening a connection per request pays
// for it as it would on such a link.
class DelayingProxy {
 public:
  // One listening port for each of `target_ports` (of 127.0.0.1), served by `threads` threads.
  // Ends this process when it cannot listen.
  DelayingProxy(const std::vector<int>& target_ports, std::chrono::microseconds delay, int threads);
  ~DelayingProxy();
  DelayingProxy(const DelayingProxy&) = delete;
  DelayingProxy& operator=(const DelayingProxy&) = delete;

  // The port that forwards to target_ports[i].
  int port(size_t i) const { return ports_[i]; }
  // CPU time of the proxy's threads so far.
  double CpuSeconds() const;

 private:
  class Worker;

  std::vector<int> listeners_;
  std::vector<int> ports_;
  std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace bench
