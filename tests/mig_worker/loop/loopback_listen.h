#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/rpc/server.h"

namespace worker::testing {

// Starts `server` on a free port of 127.0.0.1 and gives its address for the worker to dial; a
// server that cannot listen fails the test, and its address then reaches nothing.
inline std::string ListenOnLoopback(platform::rpc::Server& server) {
  auto port = server.Listen("127.0.0.1", 0);
  EXPECT_TRUE(port.has_value());
  return "127.0.0.1:" + std::to_string(port.value_or(0));
}

}  // namespace worker::testing
