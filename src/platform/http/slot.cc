#include "platform/http/slot.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "platform/ascii.h"
#include "platform/http/status_text.h"
#include "platform/net/host_port.h"
#include "platform/net/ip_address.h"
#include "platform/net/socket_address.h"
#include "platform/sprintf.h"

namespace platform::http {

namespace {

constexpr size_t kBodyHighWater = 256 * 1024;
constexpr long kReceiveBufferSize = 64 * 1024;
constexpr int kMaxPollMillis = 1000;

// Blanks before the text; blanks and the line end after it, as libcurl hands a line over.
std::string_view Trim(std::string_view s) { return TrimAsciiBack(TrimAsciiFront(s, " \t"), " \t\r\n"); }

}  // namespace

std::string Route::PoolKey() const {
  return target.scheme + "://" + target.host + ":" + std::to_string(target.port) + "|" + proxy;
}

Slot::Slot(std::string key, CURLSH* share, const platform::Clock& clock)
    : key_(std::move(key)), share_(share), clock_(clock), clock_moved_(clock, [this] {
        std::lock_guard lock(wake_mu_);
        if (multi_) curl_multi_wakeup(multi_.get());
      }) {}

Result<std::unique_ptr<Slot>> Slot::Open(std::string key, CURLSH* share, const platform::Clock& clock) {
  std::unique_ptr<Slot> slot(new Slot(std::move(key), share, clock));
  slot->easy_.reset(curl_easy_init());
  if (!slot->easy_) return Fail("libcurl cannot make an easy handle");
  if (auto cache = slot->OpenConnectionCache(); !cache) return Fail(cache.error());
  if (auto fixed = slot->SetFixedOptions(); !fixed) return Fail(fixed.error());
  return slot;
}

Slot::~Slot() {
  Abort();
  // The easy handle goes first; the multi handle then closes the cached connection through
  // OnCloseSocket, while the rest of the slot still stands.
  easy_.reset();
  ReplaceMultiHandle(nullptr);
}

void Slot::ReplaceMultiHandle(CURLM* multi) {
  std::lock_guard lock(wake_mu_);
  multi_.reset(multi);
}

Result<void> Slot::OpenConnectionCache() {
  ReplaceMultiHandle(curl_multi_init());
  if (!multi_) return Fail("libcurl cannot make a multi handle");
  if (CURLMcode rc = curl_multi_setopt(multi_.get(), CURLMOPT_MAXCONNECTS, 1L); rc != CURLM_OK) {
    return Fail(std::string("libcurl refused CURLMOPT_MAXCONNECTS: ") + curl_multi_strerror(rc));
  }
  return {};
}

// libcurl offers no way to drop one cached connection; its cache goes with the multi handle.
Result<void> Slot::CloseConnection() {
  ReplaceMultiHandle(nullptr);  // through OnCloseSocket
  return OpenConnectionCache();
}

bool Slot::Reusable() const {
  return exchange_.done && exchange_.result == CURLE_OK && !exchange_.failure && HasLiveConnection();
}

void Slot::ReleaseExchangeBuffers() {
  std::string().swap(exchange_.buffer);
  exchange_.buffer_pos = 0;
}

void Slot::Abort() {
  if (attached_) {
    curl_multi_remove_handle(multi_.get(), easy_.get());
    attached_ = false;
  }
}

Error Slot::FailExchange(Error error) {
  exchange_.failure = std::move(error);
  Abort();
  return *exchange_.failure;
}

Error Slot::Failure(const std::string& detail) const {
  return Error(DescribeRequest(exchange_.method, exchange_.url) + ": " + detail);
}

Error Slot::TransferError() const {
  if (exchange_.failure) return *exchange_.failure;
  if (exchange_.dial_error) return *exchange_.dial_error;
  if (exchange_.body_error) return *exchange_.body_error;
  const std::string summary = curl_easy_strerror(exchange_.result);
  const std::string detail(Trim(exchange_.error_buffer));
  std::string reason = detail;
  if (detail.empty() || detail == summary) {
    reason = summary;
  } else if (detail.find(summary) == std::string::npos) {
    reason = detail + " (" + summary + ")";
  }
  // libcurl's own time limit covers only connecting, the TLS handshake included.
  if (exchange_.result == CURLE_COULDNT_CONNECT || exchange_.result == CURLE_OPERATION_TIMEDOUT) {
    return ConnectError(reason);
  }
  return Failure(reason);
}

Error Slot::ConnectError(const std::string& reason) const {
  std::vector<std::string> via;
  for (const std::string& ip : exchange_.allowed_addresses) via.push_back(net::JoinHostPort(ip, exchange_.connect_port));
  return Failure(Sprintf("connect to %s via %+v failed: %s", net::JoinHostPort(exchange_.connect_host, exchange_.connect_port),
                         via, reason));
}

// Options the same for every request, set when the handle is made and again only after it is
// reset: resetting it and setting them for each request cost an allocation and a free apiece.
Result<void> Slot::SetFixedOptions() {
  return EasyOptions(easy_.get())
      .Set(CURLOPT_SHARE, share_)
      .Set(CURLOPT_PROTOCOLS_STR, "http,https")
      .Set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https")
      .Set(CURLOPT_FOLLOWLOCATION, 0L)
      .Set(CURLOPT_PATH_AS_IS, 1L)
      .Set(CURLOPT_NOSIGNAL, 1L)
      .Set(CURLOPT_HTTP_CONTENT_DECODING, 0L)
      .Set(CURLOPT_ERRORBUFFER, exchange_.error_buffer)
      .Set(CURLOPT_BUFFERSIZE, kReceiveBufferSize)
      .Set(CURLOPT_MAXAGE_CONN, 365L * 24 * 3600)  // the pool applies the idle timeout
      // A request's own "Expect: 100-continue" sends its body right after the head, unwaited.
      .Set(CURLOPT_EXPECT_100_TIMEOUT_MS, 0L)
      .Set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L)
      .Set(CURLOPT_HEADERFUNCTION, &Slot::OnHeader)
      .Set(CURLOPT_HEADERDATA, this)
      .Set(CURLOPT_WRITEFUNCTION, &Slot::OnWrite)
      .Set(CURLOPT_WRITEDATA, this)
      .Set(CURLOPT_READFUNCTION, &Slot::OnRead)
      .Set(CURLOPT_READDATA, this)
      .Set(CURLOPT_SEEKFUNCTION, &Slot::OnSeek)
      .Set(CURLOPT_SEEKDATA, this)
      .Set(CURLOPT_PREREQFUNCTION, &Slot::OnPrereq)
      .Set(CURLOPT_PREREQDATA, this)
      .Set(CURLOPT_OPENSOCKETFUNCTION, &Slot::OnOpenSocket)
      .Set(CURLOPT_OPENSOCKETDATA, this)
      .Set(CURLOPT_CLOSESOCKETFUNCTION, &Slot::OnCloseSocket)
      .Set(CURLOPT_CLOSESOCKETDATA, this)
      .Status();
}

// The options of the slot's route and transport, the same for every request of the slot.
Result<void> Slot::SetRouteOptions(const Route& route, const TransportOptions& options) {
  auto connect_timeout = options.connect_timeout;
  if (connect_timeout.count() > 0 && route.target.scheme == "https") connect_timeout += options.tls_handshake_timeout;
  const bool keepalive = options.tcp_keepalive_period.count() > 0;
  const long keepalive_seconds = std::max<long>(1, static_cast<long>(options.tcp_keepalive_period.count() / 1000));
  return EasyOptions(easy_.get())
      .Set(CURLOPT_HTTP_VERSION,
           options.http2 ? static_cast<long>(CURL_HTTP_VERSION_2TLS) : static_cast<long>(CURL_HTTP_VERSION_1_1))
      .Set(CURLOPT_SSL_VERIFYPEER, options.insecure_skip_verify ? 0L : 1L)
      .Set(CURLOPT_SSL_VERIFYHOST, options.insecure_skip_verify ? 0L : 2L)
      .Set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<int64_t>(0, connect_timeout.count())))
      .Set(CURLOPT_TCP_KEEPALIVE, keepalive ? 1L : 0L)
      .Set(CURLOPT_TCP_KEEPIDLE, keepalive ? keepalive_seconds : 60L)
      .Set(CURLOPT_TCP_KEEPINTVL, keepalive ? keepalive_seconds : 60L)
      .Set(CURLOPT_FORBID_REUSE, options.keep_alive ? 0L : 1L)
      // An empty proxy text also stops libcurl from reading one from the environment.
      .Set(CURLOPT_PROXY, route.proxy.c_str())
      .Status();
}

// How the request line and body are asked of libcurl: set again only when they differ from
// the previous request's, since the handle keeps them.
Result<void> Slot::SetMethodOptions(const Request& request) {
  MethodOptions wanted;
  if (request.method == "HEAD") {
    wanted.kind = MethodOptions::kHead;
  } else if (request.method != "GET" || request.content_length != 0) {
    wanted.kind = MethodOptions::kUpload;
    wanted.method = request.method;
    wanted.size = request.content_length < 0 ? -1 : request.content_length;
  }
  if (method_options_ && *method_options_ == wanted) return {};
  method_options_.reset();
  // Back to a plain GET first, whatever the previous request was.
  EasyOptions set(easy_.get());
  set.Set(CURLOPT_CUSTOMREQUEST, nullptr)
      .Set(CURLOPT_UPLOAD, 0L)
      .Set(CURLOPT_NOBODY, 0L)
      .Set(CURLOPT_HTTPGET, 1L)
      .Set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(-1));
  if (wanted.kind == MethodOptions::kHead) {
    set.Set(CURLOPT_NOBODY, 1L);
  } else if (wanted.kind == MethodOptions::kUpload) {
    set.Set(CURLOPT_UPLOAD, 1L)
        .Set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(wanted.size))
        .Set(CURLOPT_CUSTOMREQUEST, wanted.method.c_str());
  }
  if (auto status = set.Status(); !status) return status;
  method_options_ = std::move(wanted);
  return {};
}

// Every option a request may change is set for it, to its default where this one does not
// need it; the handle keeps what earlier requests set, so what has not changed is left alone.
Result<void> Slot::Configure(const Request& request, const Route& route, const TransportOptions& options) {
  if (!route_options_set_) {
    if (auto set = SetRouteOptions(route, options); !set) return Fail(Failure(set.error().Message()));
    route_options_set_ = true;
  }
  if (auto set = SetMethodOptions(request); !set) return Fail(Failure(set.error().Message()));

  StringList& headers = exchange_.header_list;
  bool listed = true;
  bool has_expect = false, has_accept = false, has_connection = false;
  std::string line;
  for (const auto& [name, value] : request.headers) {
    has_expect = has_expect || EqualsIgnoreCase(name, "Expect");
    has_accept = has_accept || EqualsIgnoreCase(name, "Accept");
    has_connection = has_connection || EqualsIgnoreCase(name, "Connection");
    // The length line and the transfer coding follow from content_length alone.
    if (EqualsIgnoreCase(name, "Content-Length") || EqualsIgnoreCase(name, "Transfer-Encoding")) continue;
    // "Name;" is libcurl's way of sending a header with an empty value.
    line.assign(name).append(value.empty() ? ";" : ": ").append(value);
    listed = listed && Append(headers, line);
  }
  // Headers libcurl would add of its own accord.
  if (!has_expect) listed = listed && Append(headers, "Expect:");
  if (!has_accept) listed = listed && Append(headers, "Accept:");
  if (!options.keep_alive && !has_connection) listed = listed && Append(headers, "Connection: close");
  if (!listed) return Fail(Failure("libcurl cannot hold the header lines"));
  EasyOptions set(easy_.get());
  set.Set(CURLOPT_URL, request.url.c_str()).Set(CURLOPT_HTTPHEADER, headers.get());
  if (auto status = set.Status(); !status) return Fail(Failure(status.error().Message()));
  return {};
}

Result<void> Slot::PinAddresses() {
  Exchange& x = exchange_;
  auto addresses = x.dial(x.connect_host, x.connect_port);
  if (!addresses) return Fail(addresses.error());
  x.allowed_addresses.clear();
  for (const std::string& a : *addresses) {
    if (auto ip = net::CanonicalIpText(a)) x.allowed_addresses.push_back(*ip);
  }
  if (x.allowed_addresses.empty()) {
    return Fail(Failure("connect to " + net::JoinHostPort(x.connect_host, x.connect_port) + ": no usable address"));
  }
  x.addresses_fresh = true;
  return {};
}

bool Slot::ConnectionLooksIdle() const {
  if (sockets_.size() != 1) return false;
  // Between exchanges an HTTP/2 server may send frames of the connection's own (settings,
  // window updates, pings), which libcurl reads as such: each answer names its stream, so only
  // a hang-up or an error disqualifies the connection. Over HTTP/1 any byte does.
  pollfd p{sockets_.front(), static_cast<short>(held_http2_ ? POLLRDHUP : POLLIN | POLLRDHUP), 0};
  return poll(&p, 1, 0) == 0;
}

Result<void> Slot::PinResolvedHost() {
  const Exchange& x = exchange_;
  if (net::ParseIpAddress(x.connect_host)) return {};
  std::string entry = x.connect_host + ":" + std::to_string(x.connect_port) + ":";
  for (size_t i = 0; i < x.allowed_addresses.size(); ++i) entry += (i ? "," : "") + net::BracketedHost(x.allowed_addresses[i]);
  if (!Append(exchange_.resolve_list, entry)) return Fail(Failure("libcurl cannot hold the pinned addresses"));
  // Replaces what libcurl's name cache holds for the host, so a redial cannot reach
  // addresses pinned for an earlier connection.
  if (auto set = EasyOptions(easy_.get()).Set(CURLOPT_RESOLVE, x.resolve_list.get()).Status(); !set) {
    return Fail(Failure(set.error().Message()));
  }
  return {};
}

// libcurl lets go of the lists of the exchange before, so that they can be freed.
Result<void> Slot::ReleaseLists() {
  return EasyOptions(easy_.get()).Set(CURLOPT_HTTPHEADER, nullptr).Set(CURLOPT_RESOLVE, nullptr).Status();
}

// libcurl counts the fresh connections it resends a request on (at most five) against the
// handle, not the request, and only a reset of the handle clears the count: without one, a
// slot that has served long enough gives up on a dead connection without trying a fresh one.
// Every resend dials, so a handle that has not dialed since its reset has nothing to clear;
// the reset costs as much as setting the fixed options again, so it is done only then.
Result<void> Slot::ClearRetryCount() {
  if (!dialed_since_reset_) return {};
  curl_easy_reset(easy_.get());
  route_options_set_ = false;
  method_options_.reset();
  if (auto fixed = SetFixedOptions(); !fixed) return Fail(Failure(fixed.error().Message()));
  dialed_since_reset_ = false;
  return {};
}

Result<Response> Slot::Start(const Request& request, const Route& route, const TransportOptions& options,
                             const DialStep& dial, std::optional<Clock::time_point> deadline) {
  Abort();
  if (auto released = ReleaseLists(); !released) {
    // The lists stay with the slot, which is not kept: libcurl may still point at them.
    exchange_.failure = Error(DescribeRequest(request.method, request.url) + ": " + released.error().Message());
    return Fail(*exchange_.failure);
  }
  exchange_ = Exchange();
  Exchange& x = exchange_;
  x.method = request.method;
  x.url = request.url;
  x.connect_host = route.ConnectTo().host;
  x.connect_port = route.ConnectTo().port;
  x.dial = dial;
  x.stop = request.stop;
  x.body = request.body;
  x.body_length = request.content_length;
  x.header_timeout = options.response_header_timeout;
  x.no_progress_timeout = options.no_progress_timeout;
  x.deadline = deadline;
  // A handle whose fixed options libcurl no longer takes serves no more exchanges.
  if (auto cleared = ClearRetryCount(); !cleared) return Fail(FailExchange(cleared.error()));
  if (auto configured = Configure(request, route, options); !configured) return Fail(FailExchange(configured.error()));

  // Bytes that came while the connection waited were asked for by nobody (a stray answer, a
  // "408" before a hang-up), and libcurl would read them as the answer to this request.
  if (HasLiveConnection() && !ConnectionLooksIdle()) {
    if (auto closed = CloseConnection(); !closed) return Fail(FailExchange(Failure(closed.error().Message())));
  }
  // A connection to be opened has its addresses vetted now and libcurl pinned to them. Should
  // libcurl find a held one dead after all, the addresses are vetted when it dials.
  if (!HasLiveConnection()) {
    if (auto pinned = PinAddresses(); !pinned) return Fail(pinned.error());
    if (auto pinned = PinResolvedHost(); !pinned) return Fail(FailExchange(pinned.error()));
  }

  MarkProgress();
  if (curl_multi_add_handle(multi_.get(), easy_.get()) != CURLM_OK) return Fail(Failure("cannot start transfer"));
  attached_ = true;
  if (auto driven = Drive([this] { return exchange_.head_done; }); !driven) return Fail(driven.error());
  if (!x.head_done) {
    // Ended before a complete head arrived.
    Error error =
        x.done && x.result == CURLE_OK ? Failure("connection closed before the answer's head") : TransferError();
    Abort();
    return Fail(error);
  }
  long version = 0;
  held_http2_ = curl_easy_getinfo(easy_.get(), CURLINFO_HTTP_VERSION, &version) == CURLE_OK &&
                version == CURL_HTTP_VERSION_2_0;
  Response head = std::move(x.head);
  x.head = Response();
  head.sent_again = x.requests_written > 1;
  return head;
}

Result<void> Slot::Resume() {
  if (!exchange_.paused) return {};
  exchange_.paused = false;
  // May deliver held bytes right away.
  if (CURLcode rc = curl_easy_pause(easy_.get(), CURLPAUSE_CONT); rc != CURLE_OK) {
    return Fail(FailExchange(Failure(std::string("cannot resume the transfer: ") + curl_easy_strerror(rc))));
  }
  return {};
}

Result<size_t> Slot::ReadBody(char* dst, size_t n) {
  Exchange& x = exchange_;
  if (n == 0) return 0;
  if (x.buffer_pos == x.buffer.size() && !x.done) {
    if (auto resumed = Resume(); !resumed) return Fail(resumed.error());
    if (auto driven = Drive([&x] { return x.buffer_pos < x.buffer.size(); }); !driven) return Fail(driven.error());
  }
  if (x.buffer_pos < x.buffer.size()) {
    const size_t count = std::min(n, x.buffer.size() - x.buffer_pos);
    std::memcpy(dst, x.buffer.data() + x.buffer_pos, count);
    x.buffer_pos += count;
    if (x.buffer_pos == x.buffer.size()) {
      x.buffer.clear();
      x.buffer_pos = 0;
    }
    return count;
  }
  if (x.result != CURLE_OK || x.failure) return Fail(TransferError());
  return 0;
}

void Slot::DiscardRest(size_t max_bytes, std::chrono::milliseconds max_wait) {
  Exchange& x = exchange_;
  // An answer that came before its request went out in full leaves the rest of the request
  // owed to the connection: nothing more is sent for it, and the connection is not kept.
  if (!attached_ || x.failure || (x.body_length != 0 && !x.request_sent_at)) return;
  const std::optional<Clock::time_point> saved = x.deadline;
  const Clock::time_point until = clock_.MonotonicNow() + max_wait;
  if (!x.deadline || until < *x.deadline) x.deadline = until;
  size_t discarded = 0;
  for (;;) {
    discarded += x.buffer.size() - x.buffer_pos;
    x.buffer.clear();
    x.buffer_pos = 0;
    if (x.done || discarded > max_bytes) break;
    // A timer that fires here fails the exchange, and with it the connection.
    if (!Resume() || !Drive([&x] { return !x.buffer.empty(); })) break;
  }
  x.deadline = saved;
}

template <class Pred>
Result<void> Slot::Drive(Pred satisfied) {
  const Clock::time_point drive_start = clock_.MonotonicNow();
  for (;;) {
    if (exchange_.failure) return Fail(*exchange_.failure);
    int running = 0;
    if (CURLMcode rc = curl_multi_perform(multi_.get(), &running); rc != CURLM_OK) {
      return Fail(FailExchange(Failure(curl_multi_strerror(rc))));
    }
    CollectDone();
    if (satisfied() || exchange_.done) return {};
    if (auto timers = CheckTimers(drive_start); !timers) return Fail(FailExchange(timers.error()));
    if (CURLMcode rc = curl_multi_poll(multi_.get(), nullptr, 0, PollMillis(drive_start), nullptr); rc != CURLM_OK) {
      return Fail(FailExchange(Failure(curl_multi_strerror(rc))));
    }
  }
}

void Slot::CollectDone() {
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &queued)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy_.get()) {
      exchange_.done = true;
      exchange_.result = msg->data.result;
      // Detaching keeps the connection in this slot's cache for the next exchange.
      Abort();
    }
  }
}

Result<void> Slot::CheckTimers(Clock::time_point drive_start) {
  const Exchange& x = exchange_;
  const auto now = clock_.MonotonicNow();
  if (x.deadline && now >= *x.deadline) return Fail(Failure("request timeout exceeded"));
  if (x.header_timeout.count() > 0 && !x.head_done && x.request_sent_at && now - *x.request_sent_at >= x.header_timeout) {
    return Fail(Failure("timeout awaiting response headers"));
  }
  if (x.no_progress_timeout.count() > 0 && now - std::max(x.last_progress, drive_start) >= x.no_progress_timeout) {
    return Fail(Failure("i/o timeout: no progress for " + std::to_string(x.no_progress_timeout.count()) + " ms"));
  }
  return {};
}

int Slot::PollMillis(Clock::time_point drive_start) const {
  const Exchange& x = exchange_;
  const auto now = clock_.MonotonicNow();
  auto wait = std::chrono::milliseconds(kMaxPollMillis);
  // A clock that real time does not move wakes the poll when it moves instead.
  if (!clock_.SteadyTimeOf(now)) return static_cast<int>(wait.count());
  auto until = [&](Clock::time_point t) {
    wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(std::max(t - now, Clock::duration::zero())));
  };
  if (x.deadline) until(*x.deadline);
  if (x.header_timeout.count() > 0 && !x.head_done && x.request_sent_at) until(*x.request_sent_at + x.header_timeout);
  if (x.no_progress_timeout.count() > 0) until(std::max(x.last_progress, drive_start) + x.no_progress_timeout);
  return static_cast<int>(wait.count());
}

size_t Slot::OnHeader(char* data, size_t size, size_t count, void* self_ptr) {
  auto* self = static_cast<Slot*>(self_ptr);
  Response& head = self->exchange_.head;
  const size_t n = size * count;
  std::string_view line(data, n);
  self->MarkProgress();
  if (line.starts_with("HTTP/")) {
    // A new head: an interim 1xx answer is followed by the final one.
    head = Response();
    const size_t sp = line.find(' ');
    head.protocol = std::string(line.substr(0, sp));
    const std::string_view rest = sp == std::string_view::npos ? "" : Trim(line.substr(sp + 1));
    int code = 0;
    std::from_chars(rest.data(), rest.data() + rest.size(), code);
    head.status_code = code;
    const size_t reason_at = rest.find(' ');
    const std::string_view reason =
        reason_at == std::string_view::npos ? StatusText(code) : Trim(rest.substr(reason_at + 1));
    head.status_text = std::to_string(code);
    if (!reason.empty()) head.status_text.append(" ").append(reason);
    return n;
  }
  if (line == "\r\n" || line == "\n") {
    if (head.status_code >= 200) {
      self->exchange_.head_done = true;
      const std::string length = head.headers.Get("Content-Length");
      int64_t value = -1;
      if (!length.empty() && !head.headers.Has("Transfer-Encoding")) {
        auto [ptr, ec] = std::from_chars(length.data(), length.data() + length.size(), value);
        if (ec != std::errc() || ptr != length.data() + length.size() || value < 0) value = -1;
      }
      head.content_length = value;
    }
    return n;
  }
  const size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    head.headers.Add(std::string(line.substr(0, colon)), std::string(Trim(line.substr(colon + 1))));
  }
  return n;
}

size_t Slot::OnWrite(char* data, size_t size, size_t count, void* self_ptr) {
  auto* self = static_cast<Slot*>(self_ptr);
  Exchange& x = self->exchange_;
  const size_t n = size * count;
  if (x.buffer.size() - x.buffer_pos >= kBodyHighWater) {
    // The caller has not caught up: hold the rest in the socket until it reads.
    x.paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  x.buffer.append(data, n);
  self->MarkProgress();
  return n;
}

size_t Slot::OnRead(char* data, size_t size, size_t count, void* self_ptr) {
  auto* self = static_cast<Slot*>(self_ptr);
  Exchange& x = self->exchange_;
  size_t n = size * count;
  if (x.body_length == 0) {
    x.request_sent_at = self->clock_.MonotonicNow();
    return 0;
  }
  if (x.body_length > 0) n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), x.body_length - x.body_sent));
  if (n == 0) {
    x.request_sent_at = self->clock_.MonotonicNow();
    return 0;
  }
  auto got = x.body->Read(data, n);
  if (!got) {
    x.body_error = got.error();
    return CURL_READFUNC_ABORT;
  }
  if (*got == 0) {
    if (x.body_length > 0) {
      x.body_error = self->Failure("request body ended after " + std::to_string(x.body_sent) + " of " +
                                   std::to_string(x.body_length) + " bytes");
      return CURL_READFUNC_ABORT;
    }
    x.request_sent_at = self->clock_.MonotonicNow();
    return 0;
  }
  x.body_sent += static_cast<int64_t>(*got);
  if (x.body_length > 0 && x.body_sent == x.body_length) x.request_sent_at = self->clock_.MonotonicNow();
  self->MarkProgress();
  return *got;
}

int Slot::OnSeek(void* self_ptr, curl_off_t offset, int origin) {
  Exchange& x = static_cast<Slot*>(self_ptr)->exchange_;
  if (offset != 0 || origin != SEEK_SET || x.body == nullptr) return CURL_SEEKFUNC_CANTSEEK;
  if (auto rewound = x.body->Rewind(); !rewound) return CURL_SEEKFUNC_CANTSEEK;
  x.body_sent = 0;
  x.request_sent_at.reset();
  return CURL_SEEKFUNC_OK;
}

int Slot::OnPrereq(void* self_ptr, char*, char*, int, int) {
  auto* self = static_cast<Slot*>(self_ptr);
  self->MarkProgress();
  ++self->exchange_.requests_written;
  // Without a body the request is written as soon as the connection is ready.
  if (self->exchange_.body_length == 0) self->exchange_.request_sent_at = self->clock_.MonotonicNow();
  return CURL_PREREQFUNC_OK;
}

curl_socket_t Slot::OnOpenSocket(void* self_ptr, curlsocktype purpose, curl_sockaddr* address) {
  auto* self = static_cast<Slot*>(self_ptr);
  Exchange& x = self->exchange_;
  self->dialed_since_reset_ = true;
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
  if (x.stop.stop_requested()) {
    x.dial_error = self->Failure("not sent: the sender stopped");
    return CURL_SOCKET_BAD;
  }
  if (!x.addresses_fresh) {
    if (auto pinned = self->PinAddresses(); !pinned) {
      x.dial_error = pinned.error();
      return CURL_SOCKET_BAD;
    }
  }
  const std::string ip = net::SocketAddressText(&address->addr);
  if (std::find(x.allowed_addresses.begin(), x.allowed_addresses.end(), ip) == x.allowed_addresses.end()) {
    x.dial_error = self->Failure("connect to " + x.connect_host + ":" + std::to_string(x.connect_port) + ": address " +
                                 ip + " not permitted");
    return CURL_SOCKET_BAD;
  }
  const curl_socket_t fd = socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd != CURL_SOCKET_BAD) self->sockets_.push_back(fd);
  self->MarkProgress();
  return fd;
}

int Slot::OnCloseSocket(void* self_ptr, curl_socket_t fd) {
  auto* self = static_cast<Slot*>(self_ptr);
  std::erase(self->sockets_, fd);
  return close(fd);
}

}  // namespace platform::http
