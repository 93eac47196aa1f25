#include "mig_worker/setup/static_init.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <chrono>

#include "mig_worker/config/config.h"
#include "mig_worker/setup/external_ip.h"
#include "mig_worker/setup/interruptible_sleep.h"
#include "mig_worker/setup/worker_dial.h"

namespace worker {

int64_t BlockSize = 0;
int64_t MaxRetry = 0;
int64_t MultiMaxConcurrency = 0;
int64_t TotalAvaliebleMem = 0;

namespace {

std::chrono::seconds Seconds(int64_t n) { return std::chrono::seconds(n > 0 ? n : 0); }

int ClampToInt(int64_t n) {
  return static_cast<int>(std::clamp<int64_t>(n, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

platform::http::TransportOptions TransportOptionsFrom(const HTTPCfg& http) {
  return platform::http::TransportOptions{
      .max_idle_conns = ClampToInt(http.MaxIdleConns),
      .max_idle_conns_per_host = ClampToInt(http.MaxIdleConnsPerHost),
      .idle_conn_timeout = Seconds(http.IdleConnTimeout),
      .connect_timeout = Seconds(http.ConnectTimeout),
      .tls_handshake_timeout = Seconds(http.TLSHandshakeTimeout),
      .response_header_timeout = Seconds(http.ResponseHeaderTimeout),
      // A source that stops sending mid-body would otherwise hold its slot and quota for ever.
      .no_progress_timeout = std::chrono::seconds(600),
      // 0 takes the usual 15 s period; a negative period turns keep-alive off.
      .tcp_keepalive_period = http.KeepAlive < 0 ? std::chrono::seconds(0)
                                                 : (http.KeepAlive == 0 ? std::chrono::seconds(15)
                                                                        : std::chrono::seconds(http.KeepAlive)),
      .insecure_skip_verify = http.InsecureSkipVerify,
      .proxy_from_environment = false,
  };
}

TransferQuotaSettings TransferQuotaSettingsFrom(const Configure& cfg) {
  return TransferQuotaSettings{.total_bandwidth = cfg.Worker.MaxBandWidth,
                             .total_mem_used = cfg.Worker.MaxMemUsed,
                             .block_size = cfg.Migration.BlockSize,
                             .multi_max_concurrency = cfg.Migration.MultiMaxConcurrency};
}

// Far below the gate's 2 s between probes while memory is low.
constexpr auto kMemoryReadingReuse = std::chrono::milliseconds(100);

// A read that waited this many lease renewals for host memory gives its task back: its lease
// is renewed all the while, so the agent would never hand the task to another worker.
constexpr int64_t kMemoryWaitRenewals = 3;

struct Globals {
  explicit Globals(const Configure& cfg)
      : transfer_quotas(TransferQuotaSettingsFrom(cfg)),
        slots(cfg.Worker.MaxConcurrency),
        transport(TransportOptionsFrom(cfg.HTTP)),
        http_client(guardedhttp::ClientSettings{.transport = &transport}),
        guarded_client(guardedhttp::Client::FromHTTPClient(http_client)),
        memory_gate(cfg.Worker.MemUsedThreshHold, kMemoryWaitRenewals * Seconds(cfg.Worker.RenewTaskInterval),
                    ReuseRecentReading(&ReadAvailableMemory, kMemoryReadingReuse, platform::SystemClock()),
                    &SleepUnlessStopped) {
    transport.SetDialStep(WorkerDialStep(
        WorkerCandidates(cfg.Worker.IsCheckInternalIP, ClampToInt(cfg.HTTP.GetValidAddrsMaxNum)),
        &platform::http::ResolveWithSystem));
    if (cfg.Worker.IsCheckInternalIP) {
      guarded_client->SetMode(guardedhttp::Mode::Add);
      for (const std::string& host : cfg.Worker.InternalAccessWhites) guarded_client->SetWhitelist({host});
    } else {
      guarded_client->SetMode(guardedhttp::Mode::Unlimit);
    }
    // Before anything sends on the shared transport, so every connection dials through it.
    guarded_client->Prepare();
    if (auto ip = ExternalIP()) client_local_ip = *ip;
  }

  TransferQuotas transfer_quotas;
  TransferSlots slots;
  platform::http::Transport transport;
  guardedhttp::PlainClient http_client;
  std::unique_ptr<guardedhttp::Client> guarded_client;
  std::string client_local_ip = "0.0.0.0";
  HostMemoryGate memory_gate;
};

std::atomic<Globals*> globals{nullptr};

Globals& Get() { return *globals.load(std::memory_order_acquire); }

}  // namespace

void StaticVarInit() {
  // Made by the first call alone; never destroyed: worker threads use these until the
  // process exits.
  [[maybe_unused]] static Globals* const made = [] {
    BlockSize = Cfg.Migration.BlockSize;
    MaxRetry = Cfg.Worker.MaxRetry;
    MultiMaxConcurrency = Cfg.Migration.MultiMaxConcurrency;
    auto* g = new Globals(Cfg);
    globals.store(g, std::memory_order_release);
    return g;
  }();
}

TransferQuotas& DefaultFlowControl() { return Get().transfer_quotas; }
TransferSlots& MaxConcurrencyCh() { return Get().slots; }
platform::http::Transport& DefaultTransport() { return Get().transport; }
guardedhttp::PlainClient& HTTPClient() { return Get().http_client; }
guardedhttp::Client& GuardedHTTPClient() { return *Get().guarded_client; }
const std::string& ClientLocalIP() { return Get().client_local_ip; }
const HostMemoryGate& DefaultHostMemoryGate() { return Get().memory_gate; }

void LoadFlowControl(int64_t newTotal) {
  if (Globals* g = globals.load(std::memory_order_acquire)) g->transfer_quotas.setTotalQuota(newTotal);
}

void LoadMaxMemUsed(int64_t newTotal) {
  if (Globals* g = globals.load(std::memory_order_acquire)) g->transfer_quotas.setMaxMemUsed(newTotal);
}

}  // namespace worker
