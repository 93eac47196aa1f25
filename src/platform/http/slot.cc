#include "platform/http/slot.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "platform/http/status_text.h"
#include "platform/sprintf.h"

namespace platform::http {

namespace {

constexpr size_t kBodyHighWater = 256 * 1024;
constexpr long kReceiveBufferSize = 64 * 1024;
constexpr int kMaxPollMillis = 1000;

std::string Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return std::string(s);
}

std::string AddressText(const curl_sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address->family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&address->addr)->sin_addr, text, sizeof text);
  } else if (address->family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&address->addr)->sin6_addr, text, sizeof text);
  }
  return text;
}

// The canonical text of an IP literal, or nothing when it is none.
std::optional<std::string> CanonicalIp(const std::string& ip) {
  unsigned char raw[sizeof(in6_addr)];
  char text[INET6_ADDRSTRLEN] = {};
  if (inet_pton(AF_INET, ip.c_str(), raw) == 1) return std::string(inet_ntop(AF_INET, raw, text, sizeof text));
  if (inet_pton(AF_INET6, ip.c_str(), raw) == 1) return std::string(inet_ntop(AF_INET6, raw, text, sizeof text));
  return std::nullopt;
}

bool IsIpLiteral(const std::string& host) { return CanonicalIp(host).has_value(); }

// An IPv6 literal in brackets, any other host as it is.
std::string Bracketed(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

std::string HostPortText(const std::string& host, int port) { return Bracketed(host) + ":" + std::to_string(port); }

bool HasHeader(const Request& request, std::string_view name) {
  return std::any_of(request.headers.begin(), request.headers.end(),
                     [&](const auto& h) { return EqualsIgnoreCase(h.first, name); });
}

}  // namespace

std::string Route::PoolKey() const {
  return target.scheme + "://" + target.host + ":" + std::to_string(target.port) + "|" + proxy;
}

Slot::Slot(std::string key, CURLSH* share) : key_(std::move(key)), share_(share), easy_(curl_easy_init()) {
  OpenConnectionCache();
  SetFixedOptions();
}

Slot::~Slot() {
  Abort();
  curl_easy_cleanup(easy_);
  curl_multi_cleanup(multi_);  // closes the cached connection through OnCloseSocket
  curl_slist_free_all(header_list_);
  curl_slist_free_all(resolve_list_);
}

void Slot::OpenConnectionCache() {
  multi_ = curl_multi_init();
  curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, 1L);
}

// libcurl offers no way to drop one cached connection; its cache goes with the multi handle.
void Slot::CloseConnection() {
  curl_multi_cleanup(multi_);  // through OnCloseSocket
  OpenConnectionCache();
}

bool Slot::Reusable() const { return done_ && result_ == CURLE_OK && !failure_ && HasLiveConnection(); }

void Slot::ReleaseExchangeBuffers() {
  std::string().swap(buffer_);
  buffer_pos_ = 0;
}

void Slot::Abort() {
  if (attached_) {
    curl_multi_remove_handle(multi_, easy_);
    attached_ = false;
  }
}

void Slot::ResetExchange() {
  Abort();
  // libcurl keeps pointers to the lists, not copies.
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(easy_, CURLOPT_RESOLVE, nullptr);
  curl_slist_free_all(header_list_);
  header_list_ = nullptr;
  curl_slist_free_all(resolve_list_);
  resolve_list_ = nullptr;
  error_buffer_[0] = '\0';
  dial_error_.reset();
  body_error_.reset();
  failure_.reset();
  body_sent_ = 0;
  request_sent_at_.reset();
  head_ = Response();
  head_done_ = false;
  buffer_.clear();
  buffer_pos_ = 0;
  paused_ = false;
  done_ = false;
  result_ = CURLE_OK;
  deadline_.reset();
  addresses_fresh_ = false;
}

Error Slot::Failure(const std::string& detail) const { return Error(DescribeRequest(method_, url_) + ": " + detail); }

Error Slot::TransferError() const {
  if (failure_) return *failure_;
  if (dial_error_) return *dial_error_;
  if (body_error_) return *body_error_;
  const std::string summary = curl_easy_strerror(result_);
  const std::string detail = Trim(error_buffer_);
  std::string reason = detail;
  if (detail.empty() || detail == summary) {
    reason = summary;
  } else if (detail.find(summary) == std::string::npos) {
    reason = detail + " (" + summary + ")";
  }
  // libcurl's own time limit covers only connecting, the TLS handshake included.
  if (result_ == CURLE_COULDNT_CONNECT || result_ == CURLE_OPERATION_TIMEDOUT) return ConnectError(reason);
  return Failure(reason);
}

Error Slot::ConnectError(const std::string& reason) const {
  std::vector<std::string> via;
  for (const std::string& ip : allowed_addresses_) via.push_back(HostPortText(ip, connect_port_));
  return Failure(Sprintf("connect to %s via %+v failed: %s", HostPortText(connect_host_, connect_port_), via, reason));
}

// Options the same for every request, set once: resetting the handle and setting them again
// for each request cost an allocation and a free apiece.
void Slot::SetFixedOptions() {
  CURL* e = easy_;
  curl_easy_setopt(e, CURLOPT_SHARE, share_);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_buffer_);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, 365L * 24 * 3600);  // the pool applies the idle timeout
  // A request's own "Expect: 100-continue" sends its body right after the head, unwaited.
  curl_easy_setopt(e, CURLOPT_EXPECT_100_TIMEOUT_MS, 0L);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Slot::OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Slot::OnWrite);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(e, CURLOPT_READFUNCTION, &Slot::OnRead);
  curl_easy_setopt(e, CURLOPT_READDATA, this);
  curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, &Slot::OnSeek);
  curl_easy_setopt(e, CURLOPT_SEEKDATA, this);
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Slot::OnPrereq);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, this);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Slot::OnOpenSocket);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, this);
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &Slot::OnCloseSocket);
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, this);
}

// Every option a request may change is set on every request, to its default where this one
// does not need it: the handle keeps what the previous request set.
void Slot::Configure(const Request& request, const Route& route, const TransportOptions& options) {
  CURL* e = easy_;
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION,
                   options.http2 ? static_cast<long>(CURL_HTTP_VERSION_2TLS) : static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, options.insecure_skip_verify ? 0L : 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, options.insecure_skip_verify ? 0L : 2L);
  auto connect_timeout = options.connect_timeout;
  if (connect_timeout.count() > 0 && route.target.scheme == "https") connect_timeout += options.tls_handshake_timeout;
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<int64_t>(0, connect_timeout.count())));
  const bool keepalive = options.tcp_keepalive_period.count() > 0;
  const long keepalive_seconds = std::max<long>(1, static_cast<long>(options.tcp_keepalive_period.count() / 1000));
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, keepalive ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, keepalive ? keepalive_seconds : 60L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, keepalive ? keepalive_seconds : 60L);
  curl_easy_setopt(e, CURLOPT_FORBID_REUSE, options.keep_alive ? 0L : 1L);
  // An empty proxy text also stops libcurl from reading one from the environment.
  curl_easy_setopt(e, CURLOPT_PROXY, route.proxy.c_str());

  // Back to a plain GET first, whatever the previous request was.
  curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, nullptr);
  curl_easy_setopt(e, CURLOPT_UPLOAD, 0L);
  curl_easy_setopt(e, CURLOPT_NOBODY, 0L);
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(-1));
  if (request.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET" || request.content_length != 0) {
    curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE,
                     static_cast<curl_off_t>(request.content_length < 0 ? -1 : request.content_length));
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  for (const auto& [name, value] : request.headers) {
    // The length line and the transfer coding follow from content_length alone.
    if (EqualsIgnoreCase(name, "Content-Length") || EqualsIgnoreCase(name, "Transfer-Encoding")) continue;
    // "Name;" is libcurl's way of sending a header with an empty value.
    header_list_ = curl_slist_append(header_list_, (value.empty() ? name + ";" : name + ": " + value).c_str());
  }
  // Headers libcurl would add of its own accord.
  if (!HasHeader(request, "Expect")) header_list_ = curl_slist_append(header_list_, "Expect:");
  if (!HasHeader(request, "Accept")) header_list_ = curl_slist_append(header_list_, "Accept:");
  if (!options.keep_alive && !HasHeader(request, "Connection")) {
    header_list_ = curl_slist_append(header_list_, "Connection: close");
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, header_list_);
}

Result<void> Slot::PinAddresses() {
  auto addresses = dial_(connect_host_, connect_port_);
  if (!addresses) return Fail(addresses.error());
  allowed_addresses_.clear();
  for (const std::string& a : *addresses) {
    if (auto ip = CanonicalIp(a)) allowed_addresses_.push_back(*ip);
  }
  if (allowed_addresses_.empty()) {
    return Fail(Failure("connect to " + HostPortText(connect_host_, connect_port_) + ": no usable address"));
  }
  addresses_fresh_ = true;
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

void Slot::PinResolvedHost() {
  if (IsIpLiteral(connect_host_)) return;
  std::string entry = connect_host_ + ":" + std::to_string(connect_port_) + ":";
  for (size_t i = 0; i < allowed_addresses_.size(); ++i) entry += (i ? "," : "") + Bracketed(allowed_addresses_[i]);
  resolve_list_ = curl_slist_append(nullptr, entry.c_str());
  // Replaces what libcurl's name cache holds for the host, so a redial cannot reach
  // addresses pinned for an earlier connection.
  curl_easy_setopt(easy_, CURLOPT_RESOLVE, resolve_list_);
}

// libcurl counts the fresh connections it resends a request on (at most five) against the
// handle, not the request, and only a reset of the handle clears the count: without one, a
// slot that has served long enough gives up on a dead connection without trying a fresh one.
// Every resend dials, so a handle that has not dialed since its reset has nothing to clear;
// the reset costs as much as setting the fixed options again, so it is done only then.
void Slot::ClearRetryCount() {
  if (!dialed_since_reset_) return;
  curl_easy_reset(easy_);
  SetFixedOptions();
  dialed_since_reset_ = false;
}

Result<Response> Slot::Start(const Request& request, const Route& route, const TransportOptions& options,
                             const DialStep& dial) {
  ResetExchange();
  ClearRetryCount();
  method_ = request.method;
  url_ = request.url;
  connect_host_ = route.ConnectTo().host;
  connect_port_ = route.ConnectTo().port;
  dial_ = dial;
  body_ = request.body;
  body_length_ = request.content_length;
  header_timeout_ = options.response_header_timeout;
  no_progress_timeout_ = options.no_progress_timeout;
  if (request.timeout.count() > 0) deadline_ = Clock::now() + request.timeout;
  Configure(request, route, options);

  // Bytes that came while the connection waited were asked for by nobody (a stray answer, a
  // "408" before a hang-up), and libcurl would read them as the answer to this request.
  if (HasLiveConnection() && !ConnectionLooksIdle()) CloseConnection();
  // A connection to be opened has its addresses vetted now and libcurl pinned to them. Should
  // libcurl find a held one dead after all, the addresses are vetted when it dials.
  if (!HasLiveConnection()) {
    if (auto pinned = PinAddresses(); !pinned) return std::unexpected(pinned.error());
    PinResolvedHost();
  }

  last_progress_ = Clock::now();
  if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) return Fail(Failure("cannot start transfer"));
  attached_ = true;
  if (auto driven = Drive([this] { return head_done_; }); !driven) return std::unexpected(driven.error());
  if (!head_done_) {
    // Ended before a complete head arrived.
    Error error = done_ && result_ == CURLE_OK ? Failure("connection closed before the answer's head") : TransferError();
    Abort();
    return std::unexpected(error);
  }
  long version = 0;
  curl_easy_getinfo(easy_, CURLINFO_HTTP_VERSION, &version);
  held_http2_ = version == CURL_HTTP_VERSION_2_0;
  Response head = std::move(head_);
  head_ = Response();
  return head;
}

Result<size_t> Slot::ReadBody(char* dst, size_t n) {
  if (n == 0) return 0;
  if (buffer_pos_ == buffer_.size() && !done_) {
    if (paused_) {
      paused_ = false;
      curl_easy_pause(easy_, CURLPAUSE_CONT);  // may deliver held bytes right away
    }
    if (auto driven = Drive([this] { return buffer_pos_ < buffer_.size(); }); !driven) {
      return std::unexpected(driven.error());
    }
  }
  if (buffer_pos_ < buffer_.size()) {
    const size_t count = std::min(n, buffer_.size() - buffer_pos_);
    std::memcpy(dst, buffer_.data() + buffer_pos_, count);
    buffer_pos_ += count;
    if (buffer_pos_ == buffer_.size()) {
      buffer_.clear();
      buffer_pos_ = 0;
    }
    return count;
  }
  if (result_ != CURLE_OK || failure_) return std::unexpected(TransferError());
  return 0;
}

void Slot::DiscardRest(size_t max_bytes, std::chrono::milliseconds max_wait) {
  // An answer that came before its request went out in full leaves the rest of the request
  // owed to the connection: nothing more is sent for it, and the connection is not kept.
  if (!attached_ || failure_ || (body_length_ != 0 && !request_sent_at_)) return;
  const std::optional<Clock::time_point> saved = deadline_;
  const Clock::time_point until = Clock::now() + max_wait;
  if (!deadline_ || until < *deadline_) deadline_ = until;
  size_t discarded = 0;
  for (;;) {
    discarded += buffer_.size() - buffer_pos_;
    buffer_.clear();
    buffer_pos_ = 0;
    if (done_ || discarded > max_bytes) break;
    if (paused_) {
      paused_ = false;
      curl_easy_pause(easy_, CURLPAUSE_CONT);
    }
    // A timer that fires here fails the exchange, and with it the connection.
    if (auto driven = Drive([this] { return !buffer_.empty(); }); !driven) break;
  }
  deadline_ = saved;
}

template <class Pred>
Result<void> Slot::Drive(Pred satisfied) {
  const Clock::time_point drive_start = Clock::now();
  for (;;) {
    if (failure_) return std::unexpected(*failure_);
    int running = 0;
    if (CURLMcode rc = curl_multi_perform(multi_, &running); rc != CURLM_OK) {
      failure_ = Failure(curl_multi_strerror(rc));
      Abort();
      return std::unexpected(*failure_);
    }
    CollectDone();
    if (satisfied() || done_) return {};
    if (auto timers = CheckTimers(drive_start); !timers) {
      failure_ = timers.error();
      Abort();
      return std::unexpected(*failure_);
    }
    curl_multi_poll(multi_, nullptr, 0, PollMillis(drive_start), nullptr);
  }
}

void Slot::CollectDone() {
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy_) {
      done_ = true;
      result_ = msg->data.result;
      // Detaching keeps the connection in this slot's cache for the next exchange.
      Abort();
    }
  }
}

Result<void> Slot::CheckTimers(Clock::time_point drive_start) {
  const auto now = Clock::now();
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  if (deadline_ && now >= *deadline_) return Fail(Failure("request timeout exceeded"));
  if (header_timeout_.count() > 0 && !head_done_ && request_sent_at_ && now - *request_sent_at_ >= header_timeout_) {
    return Fail(Failure("timeout awaiting response headers"));
  }
  if (no_progress_timeout_.count() > 0 && now - std::max(last_progress_, drive_start) >= no_progress_timeout_) {
    return Fail(Failure("i/o timeout: no progress for " + std::to_string(no_progress_timeout_.count()) + " ms"));
  }
  return {};
}

int Slot::PollMillis(Clock::time_point drive_start) const {
  const auto now = Clock::now();
  auto wait = std::chrono::milliseconds(kMaxPollMillis);
  auto until = [&](Clock::time_point t) {
    wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(std::max(t - now, Clock::duration::zero())));
  };
  if (deadline_) until(*deadline_);
  if (header_timeout_.count() > 0 && !head_done_ && request_sent_at_) until(*request_sent_at_ + header_timeout_);
  if (no_progress_timeout_.count() > 0) until(std::max(last_progress_, drive_start) + no_progress_timeout_);
  return static_cast<int>(wait.count());
}

size_t Slot::OnHeader(char* data, size_t size, size_t count, void* self_ptr) {
  auto* self = static_cast<Slot*>(self_ptr);
  const size_t n = size * count;
  std::string_view line(data, n);
  self->MarkProgress();
  if (line.starts_with("HTTP/")) {
    // A new head: an interim 1xx answer is followed by the final one.
    self->head_ = Response();
    const size_t sp = line.find(' ');
    self->head_.protocol = std::string(line.substr(0, sp));
    std::string rest = sp == std::string_view::npos ? "" : Trim(line.substr(sp + 1));
    int code = 0;
    std::from_chars(rest.data(), rest.data() + rest.size(), code);
    self->head_.status_code = code;
    const size_t reason_at = rest.find(' ');
    std::string reason = reason_at == std::string::npos ? std::string(StatusText(code)) : Trim(rest.substr(reason_at + 1));
    self->head_.status_text = std::to_string(code) + (reason.empty() ? "" : " " + reason);
    return n;
  }
  if (line == "\r\n" || line == "\n") {
    if (self->head_.status_code >= 200) {
      self->head_done_ = true;
      const std::string length = self->head_.headers.Get("Content-Length");
      int64_t value = -1;
      if (!length.empty() && !self->head_.headers.Has("Transfer-Encoding")) {
        auto [ptr, ec] = std::from_chars(length.data(), length.data() + length.size(), value);
        if (ec != std::errc() || ptr != length.data() + length.size() || value < 0) value = -1;
      }
      self->head_.content_length = value;
    }
    return n;
  }
  const size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    self->head_.headers.Add(std::string(line.substr(0, colon)), Trim(line.substr(colon + 1)));
  }
  return n;
}

size_t Slot::OnWrite(char* data, size_t size, size_t count, void* self_ptr) {
  auto* self = static_cast<Slot*>(self_ptr);
  const size_t n = size * count;
  if (self->buffer_.size() - self->buffer_pos_ >= kBodyHighWater) {
    // The caller has not caught up: hold the rest in the socket until it reads.
    self->paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  self->buffer_.append(data, n);
  self->MarkProgress();
  return n;
}

size_t Slot::OnRead(char* data, size_t size, size_t count, void* self_ptr) {
  auto* self = static_cast<Slot*>(self_ptr);
  size_t n = size * count;
  if (self->body_length_ == 0) {
    self->request_sent_at_ = Slot::Clock::now();
    return 0;
  }
  if (self->body_length_ > 0) n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), self->body_length_ - self->body_sent_));
  if (n == 0) {
    self->request_sent_at_ = Slot::Clock::now();
    return 0;
  }
  auto got = self->body_->Read(data, n);
  if (!got) {
    self->body_error_ = got.error();
    return CURL_READFUNC_ABORT;
  }
  if (*got == 0) {
    if (self->body_length_ > 0) {
      self->body_error_ = self->Failure("request body ended after " + std::to_string(self->body_sent_) + " of " +
                                        std::to_string(self->body_length_) + " bytes");
      return CURL_READFUNC_ABORT;
    }
    self->request_sent_at_ = Slot::Clock::now();
    return 0;
  }
  self->body_sent_ += static_cast<int64_t>(*got);
  if (self->body_length_ > 0 && self->body_sent_ == self->body_length_) self->request_sent_at_ = Slot::Clock::now();
  self->MarkProgress();
  return *got;
}

int Slot::OnSeek(void* self_ptr, curl_off_t offset, int origin) {
  auto* self = static_cast<Slot*>(self_ptr);
  if (offset != 0 || origin != SEEK_SET || self->body_ == nullptr) return CURL_SEEKFUNC_CANTSEEK;
  if (auto rewound = self->body_->Rewind(); !rewound) return CURL_SEEKFUNC_CANTSEEK;
  self->body_sent_ = 0;
  self->request_sent_at_.reset();
  return CURL_SEEKFUNC_OK;
}

int Slot::OnPrereq(void* self_ptr, char*, char*, int, int) {
  auto* self = static_cast<Slot*>(self_ptr);
  self->MarkProgress();
  // Without a body the request is written as soon as the connection is ready.
  if (self->body_length_ == 0) self->request_sent_at_ = Slot::Clock::now();
  return CURL_PREREQFUNC_OK;
}

curl_socket_t Slot::OnOpenSocket(void* self_ptr, curlsocktype purpose, curl_sockaddr* address) {
  auto* self = static_cast<Slot*>(self_ptr);
  self->dialed_since_reset_ = true;
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
  if (!self->addresses_fresh_) {
    if (auto pinned = self->PinAddresses(); !pinned) {
      self->dial_error_ = pinned.error();
      return CURL_SOCKET_BAD;
    }
  }
  const std::string ip = AddressText(address);
  if (std::find(self->allowed_addresses_.begin(), self->allowed_addresses_.end(), ip) ==
      self->allowed_addresses_.end()) {
    self->dial_error_ = self->Failure("connect to " + self->connect_host_ + ":" + std::to_string(self->connect_port_) +
                                      ": address " + ip + " not permitted");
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
