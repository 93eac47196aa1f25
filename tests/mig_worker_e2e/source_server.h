#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>

#include "tests/fakes/yot/loopback_http_server.h"

namespace worker::testing {

// One object an HTTP source serves, and how it misbehaves.
struct SourceObject {
  std::string data{};
  std::string lastModified{};  // the Last-Modified header; none when empty
  bool noLength = false;           // chunked, without Content-Length
  bool ignoreRange = false;        // answers every read with the whole object
  int cutBodies = 0;               // this many body reads stop after half the bytes
  std::chrono::milliseconds bodyDelay{0};  // waited before each body read answers
  std::chrono::milliseconds lookDelay{0};  // waited before the adapter's look answers
};

// A plain HTTP source on 127.0.0.1. The first GET of a path is the adapter's look at the
// object; every later one is a body read, and the server counts how many of those run at
// once.
class SourceServer {
 public:
  SourceServer();
  ~SourceServer() { Stop(); }

  void Start();
  void Stop();
  void Put(const std::string& path, SourceObject object);
  std::string Url(const std::string& path) const;
  int maxBodyReadsInFlight() const { return maxInFlight_.load(); }
  int bodyReads(const std::string& path) const;

 private:
  struct Entry {
    SourceObject object;
    int gets = 0;
  };
  void Serve(const httplib::Request& req, httplib::Response& res);

  fakes::LoopbackHttpServer server_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::map<std::string, Entry> objects_;
  std::atomic<int> inFlight_{0};
  std::atomic<int> maxInFlight_{0};
};

}  // namespace worker::testing
