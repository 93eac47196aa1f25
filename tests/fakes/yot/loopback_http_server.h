#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>

namespace fakes {

// An httplib server on 127.0.0.1 that runs one thread per connection, stops at once (idle
// keep-alive connections included), and lets a handler cut the connection it serves, so a
// client sees a transport failure instead of an answer. Handlers answer "Range" themselves:
// the library's own range slicing is switched off.
class LoopbackHttpServer : public httplib::Server {
 public:
  LoopbackHttpServer();
  ~LoopbackHttpServer() override;

  // Listens on `port` of 127.0.0.1 (0 picks a free one) and serves on a thread of its own.
  // Returns the port, or -1 when binding failed.
  int Start(int port);
  void Stop();

  // Closes the connection that carries the request being handled on the calling thread.
  static void CutCurrentConnection();

  // Reads the next `n` bytes of the body of the request being handled on the calling thread
  // straight into `dst`, handing each piece to `arrived` as it lands; fewer when the
  // connection ends first. For a body of known length that the library has not read.
  static size_t ReadCurrentBody(char* dst, size_t n, const std::function<void(const char*, size_t)>& arrived);

  // The header lines of the request being handled on the calling thread, values exactly as
  // sent (the library's own copies are percent-decoded).
  static httplib::Headers CurrentRawHeaders();

  // Sleeps for `duration` or until Stop, whichever comes first.
  void SleepUnlessStopped(std::chrono::milliseconds duration);

 private:
  bool process_and_close_socket(socket_t sock) override;
  bool WaitForNextRequest(socket_t sock) const;

  std::atomic<bool> stopping_{false};
  std::atomic<bool> listener_done_{false};
  std::thread listener_;
  std::mutex sleep_mu_;
  std::condition_variable sleep_cv_;
};

}  // namespace fakes
