#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "platform/error.h"
#include "tests/fakes/temp_dir/temp_dir.h"

namespace fakes {

// nginx (installed by scripts/setup.sh) in one foreground process on a free loopback port,
// serving the files under Root() with the server-block directives that the test gives, and
// writing one access-log line per request. Stopped by its pid.
class NginxPeer {
 public:
  explicit NginxPeer(std::string serverDirectives = "");
  ~NginxPeer();
  NginxPeer(const NginxPeer&) = delete;
  NginxPeer& operator=(const NginxPeer&) = delete;

  // Writes the configuration, starts nginx and returns once it accepts connections.
  platform::Result<void> Start();
  void Stop();

  std::string Url(const std::string& path) const;
  // The served directory; files written here before or after Start are served.
  std::filesystem::path Root() const { return dir_.path() / "www"; }
  // Access-log lines so far: "<status> <body bytes sent> <request line> <Range header>".
  std::string AccessLog() const;

 private:
  platform::Result<void> StartOnce(int port);

  std::string serverDirectives_;
  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace fakes
