/*
 * Starts the server with --serve and waits until its output file shows the port it listens on.
 */
#include "bench/server_process.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace bench {

ServerProcess::ServerProcess(const std::string& program, const std::string& output)
    : child_({program, "--serve"}, output) {
  // Polls every 10 ms for up to 1000 tries and stops early once the child has ended.
  for (int i = 0; i < 1000 && port_ == 0; ++i) {
    std::ifstream in(output);
    for (std::string line; port_ == 0 && std::getline(in, line);) {
      if (line.starts_with("port ")) port_ = std::atoi(line.c_str() + 5);
    }
    if (port_ != 0 || child_.Ended()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (port_ == 0) {
    std::fprintf(stderr, "%s --serve did not start (see %s)\n", program.c_str(), output.c_str());
    std::exit(1);
  }
}

}  // namespace bench
