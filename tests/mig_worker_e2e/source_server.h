#pragma once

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
  int cutBodies = 0;               // this many GETs stop after half the bytes
  std::chrono::milliseconds lookDelay{0};  // waited before the first GET (the adapter's look) answers
};

// A plain HTTP source on 127.0.0.1 that counts the GETs of each path.
class SourceServer {
 public:
  SourceServer();
  ~SourceServer() { Stop(); }

  void Start();
  void Stop();
  void Put(const std::string& path, SourceObject object);
  std::string Url(const std::string& path) const;
  int gets(const std::string& path) const;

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
};

}  // namespace worker::testing
