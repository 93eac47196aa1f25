#include "platform/http/transport.h"

#include <array>

#include "platform/http/environment_proxy.h"
#include "platform/http/pool.h"
#include "platform/http/redirect.h"
#include "platform/http/url.h"
#include "platform/sprintf.h"

namespace platform::http {

namespace {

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
    if (!slot_) return;
    slot_->Abort();
    pool_->Return(std::move(slot_));
  }

 private:
  std::shared_ptr<Pool> pool_;
  std::unique_ptr<Slot> slot_;
};

Error WithContext(const Request& request, const Error& cause) {
  return Error(DescribeRequest(request.method, request.url) + ": " + cause.Message());
}

// Header lines that could end early or are no header at all never reach the wire.
Result<void> CheckHeaders(const Request& request) {
  for (const auto& [name, value] : request.headers) {
    if (!IsValidHeaderName(name)) return Fail(WithContext(request, Error(Sprintf("invalid header field name %q", name))));
    if (!IsValidHeaderValue(value)) {
      return Fail(WithContext(request, Error(Sprintf("invalid header field value for %q", name))));
    }
  }
  return {};
}

// Reads a little of a body that is about to be dropped, so a short one frees its connection.
void DrainForReuse(ByteStream& body) {
  std::array<char, 4096> scratch;
  size_t total = 0;
  while (total < 64 * 1024) {
    auto n = body.Read(scratch.data(), scratch.size());
    if (!n || *n == 0) break;
    total += *n;
  }
  body.Close();
}

Result<Response> RoundTripOnce(const std::shared_ptr<Pool>& pool, const Request& request) {
  if (auto checked = CheckHeaders(request); !checked) return std::unexpected(checked.error());
  auto target = ParseHttpUrl(request.url);
  if (!target) return std::unexpected(WithContext(request, target.error()));
  Route route{*target, request.proxy, {}};
  if (route.proxy.empty() && pool->Options().proxy_from_environment) route.proxy = EnvironmentProxy(*target);
  if (!route.proxy.empty()) {
    auto proxy = ParseProxyUrl(route.proxy);
    if (!proxy) return std::unexpected(WithContext(request, proxy.error()));
    route.proxy_parts = *proxy;
  }
  std::unique_ptr<Slot> slot = pool->Checkout(route.PoolKey());
  auto head = slot->Start(request, route, pool->Options(), pool->GetDialStep());
  if (!head) {
    slot->Abort();
    pool->Return(std::move(slot));
    return head;
  }
  head->body = std::make_unique<SlotBody>(pool, std::move(slot));
  return head;
}

}  // namespace

Transport::Transport(TransportOptions options) : pool_(std::make_shared<Pool>(options)) {}
Transport::~Transport() = default;

Result<Response> Transport::RoundTrip(const Request& request) {
  using Clock = std::chrono::steady_clock;
  const std::optional<Clock::time_point> deadline =
      request.timeout.count() > 0 ? std::optional(Clock::now() + request.timeout) : std::nullopt;
  Request current = request;
  for (int redirects = 0;; ++redirects) {
    if (deadline) {
      current.timeout = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      if (current.timeout.count() <= 0) return std::unexpected(WithContext(current, Error("request timeout exceeded")));
    }
    auto response = RoundTripOnce(pool_, current);
    if (!response || !current.follow_redirects || !IsRedirectStatus(response->status_code)) return response;
    auto next = FollowRedirect(current, response->status_code, response->headers.Get("Location"));
    if (!next) return std::unexpected(WithContext(current, next.error()));
    if (!*next) return response;
    if (redirects == kMaxRedirects) return std::unexpected(WithContext(current, Error("stopped after 10 redirects")));
    DrainForReuse(*response->body);
    current = std::move(**next);
    if (current.content_length != 0) {
      if (auto rewound = current.body->Rewind(); !rewound) {
        return std::unexpected(WithContext(current, Error("cannot resend the body after a redirect: " +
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

}  // namespace platform::http
