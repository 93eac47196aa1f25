/*
 * Implements the exponential back-off retry policy and a shared default instance of it.
 * ShouldRetry decides from the attempt count and the error's kind and service fields whether a
 * failed call is tried again, logging a warning for each retried service error, and
 * GetDelayBeforeNextRetryInMillis gives the wait before that retry.
 */
#include "nuv-sdk/nuv/retry_policy.h"

#include "nuv-sdk/util/log/log.h"
#include "platform/sprintf.h"

namespace nuv {

const std::shared_ptr<RetryPolicy> DEFAULT_RETRY_POLICY = NewBackOffRetryPolicy(3, 20000, 300);

std::shared_ptr<RetryPolicy> NewBackOffRetryPolicy(int retries, int64_t maxDelayInMillis, int64_t baseIntervalInMillis) {
  return std::make_shared<BackOffRetryPolicy>(retries, maxDelayInMillis, baseIntervalInMillis);
}

std::chrono::milliseconds BackOffRetryPolicy::GetDelayBeforeNextRetryInMillis(const platform::Error*,
                                                                              int attempts) const {
  // A negative attempt count or a non-positive base gives no wait at all.
  if (attempts < 0 || baseIntervalInMillis_ <= 0) return std::chrono::milliseconds(0);
  // Doubling saturates at the maximum instead of overflowing for large attempt counts.
  int64_t delay = baseIntervalInMillis_;
  for (int i = 0; i < attempts && delay < maxDelayInMillis_; ++i) {
    // With base 300 and maximum 20000, attempts 0, 1 and 2 give 300, 600 and 1200 ms, attempts 6
    // gives 19200, and attempts 7 jumps straight to 20000 because 19200 exceeds half the maximum.
    delay = delay > maxDelayInMillis_ / 2 ? maxDelayInMillis_ : delay * 2;
  }
  return std::chrono::milliseconds(std::min(delay, maxDelayInMillis_));
}

bool BackOffRetryPolicy::ShouldRetry(const platform::Error* err, int attempts) const {
  // With 3 retries, attempts 0, 1 and 2 may retry and attempts 3 stops, whatever the error.
  if (attempts >= maxErrorRetry_) return false;
  if (err == nullptr || err->kind() == platform::Error::Kind::kPlain) return true;  // transport failures
  if (!err->IsServiceError() || !err->ServiceFields()) return false;
  const platform::ServiceErrorFields& fields = *err->ServiceFields();
  const char* diagnostic = nullptr;
  switch (fields.status_code) {
    // A 400 whose code is "RequestExpired" leaves through this break and is not retried.
    case 400:
      if (fields.code == "Http400") diagnostic = "retry for bad request(400)";
      break;
    case 500: diagnostic = "retry for internal server error(500)"; break;
    case 502: diagnostic = "retry for bad gateway(502)"; break;
    case 503: diagnostic = "retry for service unavailable(503)"; break;
    default:
      if (fields.code == "RequestExpired") diagnostic = "retry for request expired";
  }
  if (diagnostic == nullptr) return false;
  log::Warn(diagnostic);
  return true;
}

std::string BackOffRetryPolicy::String() const {
  return platform::Sprintf("BackOffRetryPolicy{maxErrorRetry=%d, maxDelayInMillis=%d, baseIntervalInMillis=%d}",
                           maxErrorRetry_, maxDelayInMillis_, baseIntervalInMillis_);
}

}  // namespace nuv
