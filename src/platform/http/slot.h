#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/clock_wait.h"
#include "platform/error.h"
#include "platform/http/curl_handle.h"
#include "platform/http/request.h"
#include "platform/http/response.h"
#include "platform/http/transport.h"
#include "platform/http/url.h"

namespace platform::http {

// Where one exchange goes: the target and, when set, the proxy that carries it.
struct Route {
  UrlParts target;
  std::string proxy;     // empty: direct
  UrlParts proxy_parts;  // valid when proxy is set
  std::string PoolKey() const;
  const UrlParts& ConnectTo() const { return proxy.empty() ? target : proxy_parts; }
};

// One easy handle with a multi handle of its own, so its connection cache holds at most one
// live connection that survives between exchanges. Used by one thread at a time; the calling
// thread drives the transfer, so answer bytes are pulled as the caller reads them. The timers
// the driving loop keeps (the exchange's deadline, the waits for the answer's head and for
// progress) follow the slot's clock; libcurl's own timeouts follow real time.
class Slot {
 public:
  using Clock = platform::MonotonicClock;

  // A slot whose handles are made and whose fixed options libcurl took, or why not. `clock`
  // outlives the slot.
  static Result<std::unique_ptr<Slot>> Open(std::string key, CURLSH* share, const platform::Clock& clock);
  ~Slot();
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

  const std::string& Key() const { return key_; }
  bool HasLiveConnection() const { return !sockets_.empty(); }
  // The exchange ended cleanly and its connection may carry another one.
  bool Reusable() const;
  Clock::time_point idle_since;
  // Frees what only an exchange in progress needs; called when the slot goes idle.
  void ReleaseExchangeBuffers();
  // Bytes held for answer bodies (for diagnostics and tests).
  size_t BodyBufferCapacity() const {
    return exchange_.buffer.capacity() > std::string().capacity() ? exchange_.buffer.capacity() : 0;
  }

  // Starts the exchange and drives it until the head of the answer has arrived. The exchange
  // ends by deadline, when one is given, until its answer body is read or closed.
  Result<Response> Start(const Request& request, const Route& route, const TransportOptions& options,
                         const DialStep& dial, std::optional<Clock::time_point> deadline);
  Result<size_t> ReadBody(char* dst, size_t n);
  // Reads and drops the rest of the answer for at most max_bytes and max_wait, so that a
  // short remainder leaves the connection free for another exchange.
  void DiscardRest(size_t max_bytes, std::chrono::milliseconds max_wait);
  // Stops an exchange still in flight; its connection is closed.
  void Abort();

 private:
  // What one exchange is given and what it learns on its way; each exchange starts afresh.
  // Its description is made only for an error: redacting the URL costs a parse.
  struct Exchange {
    std::string method;
    std::string url;
    std::string connect_host;
    int connect_port = 0;
    DialStep dial;
    std::stop_token stop;
    bool addresses_fresh = false;
    std::vector<std::string> allowed_addresses;
    std::optional<Error> dial_error;
    std::optional<Error> body_error;
    ByteStream* body = nullptr;
    int64_t body_length = 0;
    int64_t body_sent = 0;
    // libcurl keeps pointers to the lists, not copies.
    StringList header_list;
    StringList resolve_list;
    char error_buffer[CURL_ERROR_SIZE] = {};  // libcurl's; stays in place from exchange to exchange

    std::optional<Clock::time_point> deadline;
    std::chrono::milliseconds header_timeout{0};
    std::chrono::milliseconds no_progress_timeout{0};
    std::optional<Clock::time_point> request_sent_at;
    Clock::time_point last_progress;
    int requests_written = 0;  // on each connection libcurl sent the request over

    Response head;
    bool head_done = false;
    std::string buffer;
    size_t buffer_pos = 0;
    bool paused = false;
    bool done = false;
    CURLcode result = CURLE_OK;
    std::optional<Error> failure;
  };

  Slot(std::string key, CURLSH* share, const platform::Clock& clock);

  static size_t OnHeader(char* data, size_t size, size_t count, void* self);
  static size_t OnWrite(char* data, size_t size, size_t count, void* self);
  static size_t OnRead(char* data, size_t size, size_t count, void* self);
  static int OnSeek(void* self, curl_off_t offset, int origin);
  static int OnPrereq(void* self, char*, char*, int, int);
  static curl_socket_t OnOpenSocket(void* self, curlsocktype purpose, curl_sockaddr* address);
  static int OnCloseSocket(void* self, curl_socket_t fd);

  Result<void> SetFixedOptions();
  Result<void> ReleaseLists();
  Result<void> ClearRetryCount();
  Result<void> SetRouteOptions(const Route& route, const TransportOptions& options);
  Result<void> SetMethodOptions(const Request& request);
  Result<void> Configure(const Request& request, const Route& route, const TransportOptions& options);
  Result<void> PinAddresses();
  Result<void> PinResolvedHost();
  // The held connection waits as an idle one does: one socket, no hang-up, and nothing to read
  // that could be taken for an answer.
  bool ConnectionLooksIdle() const;
  Result<void> OpenConnectionCache();
  // Swaps the multi handle (none: closes it) while no move of the clock wakes it.
  void ReplaceMultiHandle(CURLM* multi);
  // Closes the held connection, so that the next exchange dials afresh.
  Result<void> CloseConnection();
  // Lets a transfer paused for a slow reader go on.
  Result<void> Resume();
  // Drives the transfer until satisfied() holds or it ends; fails on a timer or a fault.
  template <class Pred>
  Result<void> Drive(Pred satisfied);
  Result<void> CheckTimers(Clock::time_point drive_start);
  int PollMillis(Clock::time_point drive_start) const;
  void CollectDone();
  // Ends the exchange with the error; its connection is not kept.
  Error FailExchange(Error error);
  Error TransferError() const;
  Error ConnectError(const std::string& reason) const;
  Error Failure(const std::string& detail) const;
  void MarkProgress() { exchange_.last_progress = clock_.MonotonicNow(); }

  std::string key_;
  CURLSH* share_ = nullptr;
  const platform::Clock& clock_;
  EasyHandle easy_;
  std::mutex wake_mu_;  // held while multi_ is replaced, and while a move of the clock wakes it
  MultiHandle multi_;
  std::vector<curl_socket_t> sockets_;  // open now; one once a connection is established
  bool attached_ = false;
  bool held_http2_ = false;  // the held connection speaks HTTP/2
  bool dialed_since_reset_ = false;  // libcurl may hold a count of resends to clear
  // What the handle holds since its last reset, so that a request sets only what differs.
  struct MethodOptions {
    enum Kind { kGet, kHead, kUpload } kind = kGet;
    std::string method;  // kUpload: sent as the request's method
    int64_t size = -1;   // kUpload: the body's length, -1 when unstated
    bool operator==(const MethodOptions&) const = default;
  };
  bool route_options_set_ = false;
  std::optional<MethodOptions> method_options_;
  Exchange exchange_;
  // Wakes the poll of a transfer being driven when a clock that real time does not move moves.
  ClockWatch clock_moved_;
};

}  // namespace platform::http
