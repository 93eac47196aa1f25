#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/error.h"

namespace nuv {

// attempts: the retries already made (0 after the first failure); err may be null.
class RetryPolicy {
 public:
  virtual ~RetryPolicy() = default;
  virtual std::chrono::milliseconds GetDelayBeforeNextRetryInMillis(const platform::Error* err, int attempts) const = 0;
  virtual bool ShouldRetry(const platform::Error* err, int attempts) const = 0;
  virtual std::string String() const = 0;
};

// Exponential back-off: base * 2^attempts, capped at the maximum.
class BackOffRetryPolicy final : public RetryPolicy {
 public:
  BackOffRetryPolicy(int maxErrorRetry, int64_t maxDelayInMillis, int64_t baseIntervalInMillis)
      : maxErrorRetry_(maxErrorRetry), maxDelayInMillis_(maxDelayInMillis), baseIntervalInMillis_(baseIntervalInMillis) {}

  std::chrono::milliseconds GetDelayBeforeNextRetryInMillis(const platform::Error* err, int attempts) const override;
  // Transport errors, 500, 502, 503, 400 "Http400" and "RequestExpired" (except on a 400).
  bool ShouldRetry(const platform::Error* err, int attempts) const override;
  std::string String() const override;

 private:
  int maxErrorRetry_;
  int64_t maxDelayInMillis_;
  int64_t baseIntervalInMillis_;
};

std::shared_ptr<RetryPolicy> NewBackOffRetryPolicy(int retries, int64_t maxDelayInMillis, int64_t baseIntervalInMillis);

// {3 retries, at most 20000 ms, 300 ms doubling}.
extern const std::shared_ptr<RetryPolicy> DEFAULT_RETRY_POLICY;

}  // namespace nuv
