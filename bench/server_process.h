#pragma once

#include <string>

#include "bench/child_process.h"

namespace bench {

// A benchmark server started as `program --serve`, which prints "port N" once it listens.
// Ends this process when the server does not start.
class ServerProcess {
 public:
  ServerProcess(const std::string& program, const std::string& output);
  int port() const { return port_; }

 private:
  ChildProcess child_;
  int port_ = 0;
};

}  // namespace bench
