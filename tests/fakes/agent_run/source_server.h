#pragma once

// The HTTP server of URL sources and object-list slices on 127.0.0.1: serves files put into
// it by path (GET with an optional single range, HEAD) and counts the requests per path.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/error.h"
#include "tests/fakes/yot/loopback_http_server.h"

namespace fakes {

class SourceServer {
 public:
  SourceServer();
  ~SourceServer();
  SourceServer(const SourceServer&) = delete;
  SourceServer& operator=(const SourceServer&) = delete;

  [[nodiscard]] platform::Result<void> Start();
  void Stop();

  // path begins with "/".
  void Put(const std::string& path, std::string content);
  // "http://127.0.0.1:<port><path>".
  std::string Url(const std::string& path) const;
  int Requests(const std::string& path) const;
  // Holds every answer for path back by delay (cut short when the server stops).
  void Delay(const std::string& path, std::chrono::milliseconds delay);

 private:
  LoopbackHttpServer server_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::map<std::string, std::string> files_;
  std::map<std::string, int> requests_;
  std::map<std::string, std::chrono::milliseconds> delays_;
};

// One line of an object-list slice, line feed included: the query-escaped name (or URL),
// the storage class, the size and, when not empty, the query-escaped destination name.
std::string SliceLine(const std::string& name, const std::string& storageClass, int64_t size,
                      const std::string& dstName = "");

}  // namespace fakes
