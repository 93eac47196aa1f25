#pragma once

#include <cstdint>

namespace common {

// The worker's own HTTP transport; durations in seconds. The agent's [Worker] section holds
// these keys for the worker it runs, so both configurations share the one record.
struct HTTPCfg {
  int64_t ConnectTimeout = 0;
  int64_t KeepAlive = 0;
  int64_t IdleConnTimeout = 0;
  int64_t TLSHandshakeTimeout = 0;
  int64_t ResponseHeaderTimeout = 0;
  bool InsecureSkipVerify = false;
  int64_t GetValidAddrsMaxNum = 0;
  int64_t MaxIdleConns = 0;
  int64_t MaxIdleConnsPerHost = 0;
};

}  // namespace common
