/*
 * Sends HTTP requests through a shared connection pool and follows redirects. RoundTrip sets one
 * deadline for all hops and loops over RoundTripOnce, which checks the request, parses the URL and
 * proxy, checks out a slot by route key and starts the transfer. On success the answer body owns
 * the slot, which goes back to the pool only when that body is closed or destroyed. Refusals made
 * before anything is sent carry the client error kind.
 */
#include "platform/http/transport.h"

#include "platform/http/environment_proxy.h"
#include "platform/http/pool.h"
#include "platform/http/redirect.h"
#include "platform/http/url.h"
#include "platform/sprintf.h"

namespace platform::http {

namespace {

// How long and how far a body closed before its end is read on, so that a short remainder
// (often just the end of the stream) frees its connection for the next request.
constexpr size_t kDiscardBytes = 64 * 1024;
constexpr std::chrono::milliseconds kDiscardWait{250};

// The body of an answer: reads drive the slot's transfer; closing hands the slot back.
class SlotBody final : public ByteStream {
 public:
  SlotBody(std::shared_ptr<Pool> pool, std::unique_ptr<Slot> slot) : pool_(std::move(pool)), slot_(std::move(slot)) {}
  ~SlotBody() override { Close(); }

  Result<size_t> Read(char* dst, size_t n) override {
    if (!slot_) return Fail("read on closed response body");
    return slot_->ReadBody(dst, n);
  }

  void Close() override {
    // slot_ is moved into the pool below and left null, so a second Close, the destructor's Close
    // after an explicit one, and any later Read all find it empty.
    if (!slot_) return;
    slot_->DiscardRest(kDiscardBytes, kDiscardWait);
    slot_->Abort();
    pool_->Return(std::move(slot_));
  }

 private:
  // Shared ownership lets a body still open after the Transport is destroyed hand its slot back to
  // a pool that still exists.
  std::shared_ptr<Pool> pool_;
  std::unique_ptr<Slot> slot_;
};

Error WithContext(const Request& request, const Error& cause) {
  return Error(DescribeRequest(request.method, request.url) + ": " + cause.Message());
}

// Unlike WithContext, this marks the error with the client kind: a request refused before any of
// it went out.
std::unexpected<Error> Refuse(const Request& request, const std::string& why) {
  return platform::Fail(Error::Client(DescribeRequest(request.method, request.url) + ": " + why));
}

// What the request itself must hold before any of it can go out: header lines that cannot
// end early and are header lines at all, and the body its length announces.
Result<void> CheckSendable(const Request& request) {
  if (!request.headers_checked) {
    for (const auto& [name, value] : request.headers) {
      if (!IsValidHeaderName(name)) return Refuse(request, Sprintf("invalid header field name %q", name));
      if (!IsValidHeaderValue(value)) return Refuse(request, Sprintf("invalid header field value for %q", name));
    }
  }
  if (request.content_length != 0 && request.body == nullptr) return Refuse(request, "request body missing");
  return {};
}

Result<Response> RoundTripOnce(const std::shared_ptr<Pool>& pool, const Request& request,
                               std::optional<Slot::Clock::time_point> deadline) {
  if (request.stop.stop_requested()) return Refuse(request, "not sent: the sender stopped");
  if (auto sendable = CheckSendable(request); !sendable) return platform::Fail(sendable.error());
  auto target = ParseHttpUrl(request.url);
  if (!target) return Refuse(request, target.error().Message());
  Route route{*target, request.proxy, {}};
  // A proxy named on the request wins, and the environment is consulted only when the request
  // names none and the option is on.
  if (route.proxy.empty() && pool->Options().proxy_from_environment) route.proxy = EnvironmentProxy(*target);
  if (!route.proxy.empty()) {
    auto proxy = ParseProxyUrl(route.proxy);
    if (!proxy) return Refuse(request, proxy.error().Message());
    route.proxy_parts = *proxy;
  }
  auto checked_out = pool->Checkout(route.PoolKey());
  if (!checked_out) return Fail(WithContext(request, checked_out.error()));
  std::unique_ptr<Slot> slot = std::move(*checked_out);
  auto head = slot->Start(request, route, pool->Options(), pool->GetDialStep(), deadline);
  // A failed start still ends the slot's transfer and returns the slot, so the pool does not lose
  // it; the failed Result goes back unchanged.
  if (!head) {
    slot->Abort();
    pool->Return(std::move(slot));
    return head;
  }
  // From here the answer body owns the slot, which stays checked out until that body is closed or
  // destroyed.
  head->body = std::make_unique<SlotBody>(pool, std::move(slot));
  return head;
}

}  // namespace

Transport::Transport(TransportOptions options, const platform::Clock& clock)
    : pool_(std::make_shared<Pool>(options, clock)) {}
Transport::~Transport() = default;

Result<Response> Transport::RoundTrip(const Request& request) {
  using Clock = Slot::Clock;
  const platform::Clock& clock = pool_->clock();
  // One deadline covers every hop, and a timeout of 0 or less gives none: with 5 s set at time t,
  // the whole redirect chain must finish by t+5 s.
  const std::optional<Clock::time_point> deadline =
      request.timeout.count() > 0 ? std::optional(clock.MonotonicNow() + request.timeout) : std::nullopt;
  // The caller's request goes out as it is; only a followed redirect makes one of its own.
  std::optional<Request> redirected;
  for (int redirects = 0;; ++redirects) {
    const Request& current = redirected ? *redirected : request;
    if (deadline && clock.MonotonicNow() >= *deadline) {
      return platform::Fail(WithContext(current, Error("request timeout exceeded")));
    }
    auto response = RoundTripOnce(pool_, current, deadline);
    if (!response || !current.follow_redirects || !IsRedirectStatus(response->status_code)) return response;
    auto next = FollowRedirect(current, response->status_code, response->headers.Get("Location"));
    if (!next) return platform::Fail(WithContext(current, next.error()));
    // FollowRedirect returned an empty optional (it chose not to follow), so the redirect answer
    // itself is final.
    if (!*next) return response;
    // The limit is checked before following, so kMaxRedirects redirects are followed and the next
    // redirect answer fails; dropping the response here closes its body through SlotBody's
    // destructor.
    if (redirects == kMaxRedirects) return platform::Fail(WithContext(current, Error("stopped after 10 redirects")));
    // The old body is closed before the next hop, so its slot is drained and back in the pool.
    response->body->Close();
    redirected = std::move(**next);
    // A resent body must start again from its first byte; a stream that cannot rewind fails the
    // request here.
    if (redirected->content_length != 0) {
      if (auto rewound = redirected->body->Rewind(); !rewound) {
        return platform::Fail(WithContext(*redirected, Error("cannot resend the body after a redirect: " +
                                                              rewound.error().Message())));
      }
    }
  }
}

void Transport::CloseIdleConnections() { pool_->CloseIdle(); }
void Transport::SetDialStep(DialStep step) { pool_->SetDialStep(std::move(step)); }
DialStep Transport::GetDialStep() const { return pool_->GetDialStep(); }
const TransportOptions& Transport::Options() const { return pool_->Options(); }
int Transport::IdleConnectionCount() const { return pool_->IdleCount(); }
size_t Transport::IdleBodyBufferBytes() const { return pool_->IdleBodyBufferBytes(); }

}  // namespace platform::http
