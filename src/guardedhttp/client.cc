/*
 * Wraps a plain client so that every connection its transport opens is vetted first. Prepare
 * installs a dial step that checks the target host against the Vetting rule, resolves it when it
 * does not pass by name, and dials only the addresses that survive. The setters write into a
 * Vetting object that this dial step shares, so it always sees the client's current mode,
 * whitelist and resolver. Do prepares once, then sends through a PlainClient bound to the guarded
 * transport.
 */
#include "guardedhttp/client.h"

#include <utility>

#include "guardedhttp/address.h"
#include "guardedhttp/dial.h"
#include "guardedhttp/whitelist.h"
#include "platform/sprintf.h"

namespace guardedhttp {

// Read by the dial step at each connection; written only during set-up.
struct Client::Vetting {
  Mode mode = Mode::Add;
  Whitelist whitelist;
  utils::HostResolver lookup_host = utils::SystemResolver();

  bool isInWhitelist(std::string_view host) const { return whitelist.Contains(host); }

  bool isValidHost(std::string_view host) const {
    // In Add mode a host name never passes by itself: isPrivateIP fails on it, so has_value() is
    // false. Only an IP literal outside the private ranges passes, which sends names on to
    // resolution in getValidAddrs.
    switch (mode) {
      case Mode::Add: {
        if (isInWhitelist(host)) return true;
        auto is_private = isPrivateIP(host);
        return is_private.has_value() && !*is_private;
      }
      case Mode::Limit:
        return isInWhitelist(host);
      case Mode::Unlimit:
        return true;
    }
    // A Mode cast from any other integer reaches here and admits nothing.
    return false;
  }

  platform::Result<std::vector<std::string>> getValidAddrs(std::string_view address) const {
    const HostPort split = SplitHostPort(address);
    // A host that passes as given goes back whole and unresolved. For example, a whitelisted
    // "example.org:443" returns ["example.org:443"], and the inner dial step resolves it.
    if (isValidHost(split.host)) return std::vector<std::string>{std::string(address)};
    auto resolved = lookup_host(split.host);
    if (!resolved) return platform::Fail(resolved.error());
    std::vector<std::string> valid;
    for (const std::string& ip : *resolved) {
      if (!isValidHost(ip)) continue;
      valid.push_back(split.port.empty() ? ip : JoinHostPort(ip, split.port));
    }
    // An empty list is still a success here; the dial step turns it into the failure.
    return valid;
  }
};

namespace {

// Dials the valid addresses of host:port through the inner step and returns every address
// they give, in order; libcurl connects to none but these.
platform::http::DialStep GuardedDialStep(std::shared_ptr<const Client::Vetting> vetting,
                                         platform::http::DialStep inner) {
  return [vetting = std::move(vetting), inner = std::move(inner)](
             const std::string& host, int port) -> platform::Result<std::vector<std::string>> {
    // Host and port are joined again so that one vetting path serves both the dial step and direct
    // callers of getValidAddrs.
    const std::string address = JoinHostPort(host, std::to_string(port));
    auto valid = vetting->getValidAddrs(address);
    if (!valid) {
      return platform::Fail(platform::Sprintf("connect to %s failed: %s", address, valid.error().Message()));
    }
    std::vector<std::string> ips = DialCandidates(*valid, port, inner);
    // This also covers the case where vetting left no candidates, because DialCandidates then
    // returns nothing.
    if (ips.empty()) return platform::Fail(platform::Sprintf("connect to %s via %+v failed", address, *valid));
    return ips;
  };
}

}  // namespace

std::unique_ptr<Client> Client::FromHTTPClient(const PlainClient& client) {
  // Only the settings are copied. Vetting starts over with mode Add, an empty whitelist and the
  // system resolver.
  return std::make_unique<Client>(client.settings());
}

// Vetting is shared with the dial step's closure, so a transport that outlives this client can
// still vet its connections.
Client::Client(ClientSettings settings) : settings_(settings), vetting_(std::make_shared<Vetting>()) {}

Client::~Client() = default;

void Client::SetMode(Mode mode) { vetting_->mode = mode; }

Mode Client::mode() const { return vetting_->mode; }

// Entries are added to those already held, not replaced; over-broad wildcards are dropped.
void Client::SetWhitelist(const std::vector<std::string>& hosts) { vetting_->whitelist.Add(hosts); }

std::vector<std::string> Client::GetWhitelist() const { return vetting_->whitelist.Entries(); }

void Client::SetLookupHost(utils::HostResolver resolver) { vetting_->lookup_host = std::move(resolver); }

bool Client::isValidHost(std::string_view host) const { return vetting_->isValidHost(host); }

bool Client::isInWhitelist(std::string_view host) const { return vetting_->isInWhitelist(host); }

platform::Result<std::vector<std::string>> Client::getValidAddrs(std::string_view address) const {
  return vetting_->getValidAddrs(address);
}

void Client::Prepare() {
  // call_once makes concurrent first requests wait for a single set-up, so this client wraps the
  // transport only once.
  std::call_once(prepared_, [this] {
    platform::http::Transport* transport = settings_.transport;
    if (transport == nullptr) {
      owned_transport_ = std::make_unique<platform::http::Transport>(platform::http::TransportOptions{
          .max_idle_conns = 100,
          .idle_conn_timeout = std::chrono::seconds(90),
          .tls_handshake_timeout = std::chrono::seconds(10),
          .http2 = true,
          .proxy_from_environment = true,
      });
      transport = owned_transport_.get();
    }
    platform::http::DialStep inner = transport->GetDialStep();
    // A transport without a dial step of its own falls back to system resolution as the inner
    // step.
    if (!inner) inner = platform::http::ResolveWithSystem;
    // The existing step is wrapped, not replaced. A second client preparing on the same transport
    // wraps it again, so both vettings apply.
    transport->SetDialStep(GuardedDialStep(vetting_, std::move(inner)));
    ClientSettings inner_settings = settings_;
    // The inner client keeps the redirect switch and timeout but always gets a transport, even
    // when settings_ had none.
    inner_settings.transport = transport;
    http_client_ = std::make_unique<PlainClient>(inner_settings);
  });
}

platform::Result<platform::http::Response> Client::Do(const platform::http::Request& request) {
  Prepare();
  return http_client_->Do(request);
}

}  // namespace guardedhttp
