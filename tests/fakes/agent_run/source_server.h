#pragma once

// The HTTP server of URL sources and object-list slices on 127.0.0.1: serves files put into
// it by path (GET with an optional single range, HEAD) and counts the requests per path.
// Faults make it misbehave the way real sources do: stall or cut mid-body, change an
// object's bytes, ignore Range.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "tests/fakes/yot/loopback_http_server.h"

namespace fakes {

// What the server does to a GET of one path. The first `after` requests of the path are
// served plainly, the next `times` (all of them when below 0) get the fault; faults are
// matched in the order they were added.
struct SourceFault {
  enum class Kind { kStall, kCut, kServe, kIgnoreRange };

  // Sends the first `at` bytes of the body, pauses, then sends the rest.
  static SourceFault Stall(std::string path, int64_t at, std::chrono::milliseconds pause);
  // Sends the first `at` bytes of the body (fewer than it has), then cuts the connection.
  static SourceFault Cut(std::string path, int64_t at);
  // Answers from other bytes, as if the object had been replaced; ranges are cut from them.
  static SourceFault Serve(std::string path, std::string content);
  // Answers 200 with the whole object, whatever Range asks for.
  static SourceFault IgnoreRange(std::string path);
  SourceFault& After(int n);
  SourceFault& Times(int n);

  Kind kind = Kind::kStall;
  std::string path;
  int after = 0;
  int times = 1;
  int64_t at = 0;
  std::chrono::milliseconds pause{0};
  std::string content;
};

class SourceServer {
 public:
  SourceServer();
  ~SourceServer();
  SourceServer(const SourceServer&) = delete;
  SourceServer& operator=(const SourceServer&) = delete;

  platform::Result<void> Start();
  void Stop();

  // path begins with "/".
  void Put(const std::string& path, std::string content);
  // "http://127.0.0.1:<port><path>".
  std::string Url(const std::string& path) const;
  int Requests(const std::string& path) const;
  // Holds every answer for path back by delay (cut short when the server stops).
  void Delay(const std::string& path, std::chrono::milliseconds delay);
  void AddFault(SourceFault fault);

 private:
  // The fault the next request of path gets, its count spent; mu_ held.
  std::optional<SourceFault> TakeFaultLocked(const std::string& path);
  // A body that stalls or is cut after fault.at bytes.
  void SetFaultedBody(httplib::Response& res, std::string content, const SourceFault& fault);

  LoopbackHttpServer server_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::map<std::string, std::string> files_;
  std::map<std::string, int> requests_;
  std::map<std::string, std::chrono::milliseconds> delays_;
  std::vector<SourceFault> faults_;
};

// One line of an object-list slice, line feed included: the query-escaped name (or URL),
// the storage class, the size and, when not empty, the query-escaped destination name.
std::string SliceLine(const std::string& name, const std::string& storageClass, int64_t size,
                      const std::string& dstName = "");

}  // namespace fakes
