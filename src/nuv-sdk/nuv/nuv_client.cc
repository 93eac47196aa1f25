#include "nuv-sdk/nuv/nuv_client.h"

#include <condition_variable>
#include <mutex>

#include "nuv-sdk/http/client.h"
#include "nuv-sdk/nuv/nuv_error.h"
#include "nuv-sdk/util/log/log.h"
#include "nuv-sdk/util/time.h"
#include "platform/ascii.h"
#include "platform/http/headers.h"
#include "platform/sprintf.h"

namespace nuv {

namespace {

// Header names and values come partly from source objects' metadata: refuse what could end
// a header line early or is no header name at all.
std::optional<platform::Error> RefusedHeader(const NuvRequest& request) {
  for (const auto& [name, value] : request.Headers()) {
    if (!platform::http::IsValidHeaderName(name)) {
      return NewNuvClientError(platform::Sprintf("invalid header field name %q", name));
    }
    if (!platform::http::IsValidHeaderValue(value)) {
      return NewNuvClientError(platform::Sprintf("invalid header field value for %q", name));
    }
  }
  return std::nullopt;
}

// The wire's length line comes from the request's length, so the signed "Content-Length"
// must be that same number, or absent when no length line carries it.
void AlignContentLength(NuvRequest& request) {
  std::erase_if(request.MutableHeaders(),
                [](const auto& h) { return platform::EqualsIgnoreCase(h.first, "Content-Length"); });
  if (request.Length() > 0) request.SetHeader("Content-Length", std::to_string(request.Length()));
}

// Passes a request body through and remembers whether its reader failed or ended before
// the stated length: such a failure is the reader's, and sending again cannot mend it.
class WatchedStream final : public platform::http::ByteStream {
 public:
  WatchedStream(std::shared_ptr<platform::http::ByteStream> inner, int64_t length)
      : inner_(std::move(inner)), length_(length) {}
  platform::Result<size_t> Read(char* dst, size_t n) override {
    auto got = inner_->Read(dst, n);
    if (!got) {
      failure_ = got.error();
    } else if (*got == 0 && length_ > 0 && read_ < length_) {
      failure_ = platform::Error("unexpected EOF");
    } else {
      read_ += static_cast<int64_t>(*got);
    }
    return got;
  }
  platform::Result<void> Rewind() override {
    read_ = 0;
    return inner_->Rewind();
  }
  const std::optional<platform::Error>& Failure() const { return failure_; }

 private:
  std::shared_ptr<platform::http::ByteStream> inner_;
  int64_t length_;
  int64_t read_ = 0;
  std::optional<platform::Error> failure_;
};

// Sends the request once; a failure of its body's reader comes back in reader_failure.
platform::Result<http::Response> ExecuteWatchingBody(NuvRequest& request,
                                                     std::optional<platform::Error>& reader_failure) {
  const std::shared_ptr<platform::http::ByteStream> body = request.Body();
  if (!body || request.Length() == 0) return http::Execute(request);
  auto watched = std::make_shared<WatchedStream>(body, request.Length());
  request.SetBody(watched);
  auto answer = http::Execute(request);
  request.SetBody(body);
  if (!answer) reader_failure = watched->Failure();
  return answer;
}

// An elapsed time as the diagnostics show it: 850µs, 12.5ms, 1.25s, 2m3.5s.
std::string DurationText(std::chrono::nanoseconds elapsed) {
  using namespace std::chrono;
  const int64_t ns = elapsed.count();
  auto scaled = [](int64_t value, int64_t unit, size_t digits, const char* suffix) {
    std::string fraction = std::to_string(value % unit);
    fraction.insert(0, digits - fraction.size(), '0');
    fraction.erase(fraction.find_last_not_of('0') + 1);
    return std::to_string(value / unit) + (fraction.empty() ? "" : "." + fraction) + suffix;
  };
  if (ns < 0) return "-" + DurationText(nanoseconds(-ns));
  if (ns < 1000) return std::to_string(ns) + "ns";
  if (ns < 1000000) return scaled(ns, 1000, 3, "µs");
  if (ns < 1000000000) return scaled(ns, 1000000, 6, "ms");
  const int64_t minutes = ns / 60000000000;
  const std::string seconds = scaled(ns % 60000000000, 1000000000, 9, "s");
  if (minutes == 0) return seconds;
  if (minutes < 60) return std::to_string(minutes) + "m" + seconds;
  return std::to_string(minutes / 60) + "h" + std::to_string(minutes % 60) + "m" + seconds;
}

// The diagnostics of one answer: its status, and its headers at the debug level.
void LogAnswer(const NuvResponse& response) {
  // WARN is the highest level of these records: when it has no output, none of them has.
  if (!log::DefaultLogger().Enabled(log::WARN)) return;
  const std::string elapsed = DurationText(response.ElapsedTime());
  log::Infof("receive http response: status: %s, debugId: %s, requestId: %s, elapsed: %v\n", response.StatusText(),
             response.DebugId(), response.RequestId(), elapsed);
  if (response.ElapsedTime() > std::chrono::milliseconds(DEFAULT_WARN_LOG_TIMEOUT_IN_MILLS)) {
    log::Warnf("request time more than 5 second, debugId: %s, requestId: %s, elapsed: %v\n", response.DebugId(),
               response.RequestId(), elapsed);
  }
  for (const auto& [name, value] : response.Headers()) log::Debugf("%s=%s\n", name, value);
}

struct CloseOnExit {
  std::shared_ptr<platform::http::ByteStream> stream;
  ~CloseOnExit() {
    if (stream) stream->Close();
  }
};

// The service's error answer, marked when an earlier attempt went unanswered: a "not found"
// may then stem from that attempt having been carried out.
platform::Error AnsweredAfter(const platform::Error& serviceError, bool unanswered) {
  if (!unanswered) return serviceError;
  platform::ServiceErrorFields fields = *serviceError.ServiceFields();
  fields.after_unanswered_attempt = true;
  return NewNuvServiceError(std::move(fields));
}

}  // namespace

NuvClient::NuvClient(std::shared_ptr<NuvClientConfiguration> config, std::shared_ptr<auth::Signer> signer)
    : config_(std::move(config)), signer_(std::move(signer)) {}

std::shared_ptr<NuvClient> NewNuvClient(std::shared_ptr<NuvClientConfiguration> config,
                                        std::shared_ptr<auth::Signer> signer) {
  return std::make_shared<NuvClient>(std::move(config), std::move(signer));
}

std::shared_ptr<NuvClient> NuvClient::WithConfig(std::shared_ptr<NuvClientConfiguration> config) const {
  auto copy = std::make_shared<NuvClient>(*this);
  copy->config_ = std::move(config);
  return copy;
}

void NuvClient::buildHttpRequest(NuvRequest& request) const {
  request.BuildHttpRequest();
  if (request.Host().empty()) request.SetEndpoint(config_->Endpoint);
  if (request.Protocol().empty()) request.SetProtocol("http");
  if (!config_->ProxyUrl.empty()) request.SetProxyUrl(config_->ProxyUrl);
  request.SetTimeout(config_->ConnectionTimeoutInMillis / 1000);
  request.SetRedirectDisabled(config_->RedirectDisabled);
  request.SetStop(stop_);
  request.SetHeader("Host", request.Host());
  request.SetHeader("User-Agent", config_->UserAgent);
  request.SetHeader("x-nuv-date", util::FormatISO8601Date(util::NowUTCSeconds()));
  if (request.Header("Content-Type").empty()) request.SetHeader("Content-Type", "application/json;charset=utf-8");
  AlignContentLength(request);
  if (config_->Credentials && signer_) signer_->Sign(request, config_->Credentials.get(), config_->SignOption);
}

platform::Result<void> NuvClient::send(NuvRequest& request, NuvResponse& response,
                                       const std::function<platform::Result<void>(int attempt)>& prepareBody) {
  if (request.ClientError()) return platform::Fail(*request.ClientError());
  const RetryPolicy& policy = *config_->Retry;

  platform::Error last_error;
  bool unanswered = false;  // an attempt went out and its answer never came
  int retries = 0;
  for (;; ++retries) {
    if (stop_.stop_requested()) {
      if (retries == 0) return platform::Fail(NewNuvClientError("request not sent: the client is stopped"));
      break;  // the previous failure stands
    }
    // Signed afresh for every attempt: a signature the service refused as expired cannot
    // succeed when sent again. The request id stays the same.
    buildHttpRequest(request);
    // Checked once the client's own headers (the user agent among them) are in.
    if (auto refused = RefusedHeader(request)) return platform::Fail(*refused);
    if (retries == 0 && log::DefaultLogger().Enabled(log::INFO)) log::Infof("send http request: %v\n", request.String());
    if (auto prepared = prepareBody(retries); !prepared) {
      if (retries == 0) return platform::Fail(prepared.error());
      break;  // the body cannot be sent again: the previous failure stands
    }
    std::optional<platform::Error> reader_failure;
    auto answer = ExecuteWatchingBody(request, reader_failure);
    if (reader_failure) return platform::Fail(*reader_failure);
    if (!answer) {
      unanswered = true;
      last_error = answer.error();
      if (!policy.ShouldRetry(&last_error, retries)) break;
      backOff(policy.GetDelayBeforeNextRetryInMillis(&last_error, retries));
      log::Warnf("send request failed: %v, retry for %d time(s)\n", last_error, retries + 1);
      continue;
    }
    unanswered = unanswered || answer->HttpResponse().sent_again;
    response.SetHttpResponse(std::move(*answer));
    response.ParseResponse();
    LogAnswer(response);
    if (!response.IsFail()) return {};
    const platform::Error& service_error = *response.ServiceError();
    if (!policy.ShouldRetry(&service_error, retries)) return platform::Fail(AnsweredAfter(service_error, unanswered));
    last_error = service_error;
    backOff(policy.GetDelayBeforeNextRetryInMillis(&service_error, retries));
    log::Warnf("send request failed, retry for %d time(s)\n", retries + 1);
  }
  if (last_error.IsServiceError()) return platform::Fail(AnsweredAfter(last_error, unanswered));
  return platform::Fail(NewNuvClientError(
      platform::Sprintf("execute http request failed! Retried %d times, error: %v", retries, last_error)));
}

void NuvClient::backOff(std::chrono::milliseconds delay) const {
  if (sleep_) return sleep_(delay);
  std::mutex mu;
  std::condition_variable_any stopped;
  std::unique_lock lock(mu);
  stopped.wait_for(lock, stop_, delay, [] { return false; });
}

platform::Result<void> NuvClient::SendRequest(NuvRequest& request, NuvResponse& response) {
  CloseOnExit original{request.Body()};
  return send(request, response, [&](int attempt) -> platform::Result<void> {
    // A retry rewinds the body: the same bytes go out again without a second copy.
    if (attempt == 0 || !original.stream || request.Length() == 0) return {};
    return original.stream->Rewind();
  });
}

platform::Result<void> NuvClient::SendRequestFromBytes(NuvRequest& request, NuvResponse& response,
                                                       std::string_view content) {
  std::shared_ptr<platform::http::ByteStream> current;
  return send(request, response, [&](int) -> platform::Result<void> {
    current = NewBytesStream(content);
    request.SetBody(current);
    return {};
  });
}

}  // namespace nuv
