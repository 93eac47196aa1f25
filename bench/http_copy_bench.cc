// The limit of this machine's HTTP stack for the copy work: GET every object from an HTTP
// server and PUT it, streamed, into the fake yot store with the same connection reuse and
// concurrency as the worker, and nothing else (no task service, no checks, no multipart).
// Paired with GETs alone, which shows the store's share of the time.
//   http_copy_bench --root DIR --source http://127.0.0.1:P --store 127.0.0.1:P --bucket B
//                   --ak AK --sk SK --concurrency N [--rounds N] --workload NAME:COUNT:SIZE...
// The objects are written to DIR (served by the HTTP server) one workload at a time.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/interleave.h"
#include "nuv-sdk/auth/credentials.h"
#include "nuv-sdk/auth/sign_options.h"
#include "nuv-sdk/auth/signer.h"
#include "nuv-sdk/http/request.h"
#include "platform/http/transport.h"

namespace {

struct Workload {
  std::string name;
  int count = 0;
  int64_t size = 0;
};

struct Settings {
  std::string root, source, store, bucket, ak, sk;
  int concurrency = 4;
  int rounds = 3;
  std::vector<Workload> workloads;
};

// The body of one answer passed on as the body of the next request.
class ForwardStream final : public platform::http::ByteStream {
 public:
  explicit ForwardStream(platform::http::ByteStream& from) : from_(from) {}
  platform::Result<size_t> Read(char* dst, size_t n) override { return from_.Read(dst, n); }

 private:
  platform::http::ByteStream& from_;
};

bool Drain(platform::http::ByteStream& body) {
  static thread_local std::vector<char> scratch(1 << 16);
  while (true) {
    auto n = body.Read(scratch.data(), scratch.size());
    if (!n) return false;
    if (*n == 0) return true;
  }
}

class Copier {
 public:
  explicit Copier(const Settings& settings)
      : settings_(settings),
        transport_(platform::http::TransportOptions{.max_idle_conns_per_host = settings.concurrency * 2}),
        credentials_(*nuv::auth::NewNuvCredentials(settings.ak, settings.sk)) {}

  // Bytes per second over the whole workload, copying when `put` is set, else only reading.
  double Run(const Workload& workload, bool put) {
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    const double start = bench::NowSeconds();
    std::vector<std::thread> threads;
    for (int t = 0; t < settings_.concurrency; ++t) {
      threads.emplace_back([&] {
        for (int i; (i = next.fetch_add(1)) < workload.count && !failed;) {
          if (!CopyOne(ObjectName(workload, i), workload.size, put)) failed = true;
        }
      });
    }
    for (auto& thread : threads) thread.join();
    const double elapsed = bench::NowSeconds() - start;
    if (failed) std::exit(1);
    return static_cast<double>(workload.count) * workload.size / elapsed;
  }

  static std::string ObjectName(const Workload& workload, int i) {
    return workload.name + "-" + std::to_string(i);
  }

 private:
  bool CopyOne(const std::string& name, int64_t size, bool put) {
    platform::http::Request get;
    get.url = settings_.source + "/" + name;
    auto source = transport_.RoundTrip(get);
    if (!source || source->status_code != 200) {
      std::fprintf(stderr, "GET %s: %s\n", name.c_str(),
                   source ? source->status_text.c_str() : source.error().Message().c_str());
      return false;
    }
    if (!put) return Drain(*source->body);

    nuv::http::Request signing;
    signing.SetMethod("PUT");
    signing.SetUri("/" + settings_.bucket + "/" + name);
    signing.SetHeader("Host", settings_.store);
    signing.SetHeader("Content-Length", std::to_string(size));
    signer_.Sign(signing, &credentials_, nuv::auth::DefaultSignOptions());

    ForwardStream body(*source->body);
    platform::http::Request request;
    request.method = "PUT";
    request.url = "http://" + settings_.store + signing.Uri();
    for (const auto& [header, value] : signing.Headers()) {
      if (header != "Host" && header != "Content-Length") request.headers.emplace_back(header, value);
    }
    request.body = &body;
    request.content_length = size;
    auto stored = transport_.RoundTrip(request);
    if (!stored || stored->status_code != 200) {
      std::fprintf(stderr, "PUT %s: %s\n", name.c_str(),
                   stored ? stored->status_text.c_str() : stored.error().Message().c_str());
      return false;
    }
    return Drain(*stored->body) && Drain(*source->body);
  }

  const Settings& settings_;
  platform::http::Transport transport_;
  nuv::auth::NuvCredentials credentials_;
  nuv::auth::NuvV1Signer signer_;
};

bool WriteObjects(const Settings& settings, const Workload& workload) {
  const std::string block(1 << 20, 'x');
  for (int i = 0; i < workload.count; ++i) {
    std::ofstream out(settings.root + "/" + Copier::ObjectName(workload, i), std::ios::binary);
    for (int64_t left = workload.size; left > 0; left -= static_cast<int64_t>(block.size())) {
      out.write(block.data(), std::min<int64_t>(left, static_cast<int64_t>(block.size())));
    }
    if (!out) return false;
  }
  return true;
}

void RemoveObjects(const Settings& settings, const Workload& workload) {
  for (int i = 0; i < workload.count; ++i) std::filesystem::remove(settings.root + "/" + Copier::ObjectName(workload, i));
}

std::string SizeText(int64_t size) {
  if (size % (1 << 30) == 0) return std::to_string(size >> 30) + " GiB";
  if (size % (1 << 20) == 0) return std::to_string(size >> 20) + " MiB";
  if (size % (1 << 10) == 0) return std::to_string(size >> 10) + " KiB";
  return std::to_string(size) + " B";
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--root") s.root = value;
    else if (flag == "--source") s.source = value;
    else if (flag == "--store") s.store = value;
    else if (flag == "--bucket") s.bucket = value;
    else if (flag == "--ak") s.ak = value;
    else if (flag == "--sk") s.sk = value;
    else if (flag == "--concurrency") s.concurrency = std::atoi(value.c_str());
    else if (flag == "--rounds") s.rounds = std::atoi(value.c_str());
    else if (flag == "--workload") {
      Workload w;
      const size_t a = value.find(':'), b = value.rfind(':');
      w.name = value.substr(0, a);
      w.count = std::atoi(value.substr(a + 1, b - a - 1).c_str());
      w.size = std::atoll(value.substr(b + 1).c_str());
      s.workloads.push_back(w);
    }
  }
  if (s.root.empty() || s.source.empty() || s.store.empty() || s.bucket.empty() || s.ak.empty() || s.sk.empty()) {
    std::fprintf(stderr, "http_copy_bench: --root, --source, --store, --bucket, --ak and --sk are required\n");
    return 2;
  }
  Copier copier(s);
  for (const auto& workload : s.workloads) {
    if (!WriteObjects(s, workload)) {
      std::fprintf(stderr, "cannot write the objects of %s\n", workload.name.c_str());
      return 1;
    }
    std::fprintf(stderr, "HTTP stack, %d x %s: copy against GET alone (bytes/s)\n", workload.count,
                 SizeText(workload.size).c_str());
    auto rates = bench::RunInterleaved(s.rounds, [&] { return copier.Run(workload, true); },
                                       [&] { return copier.Run(workload, false); });
    const double mib = 1 << 20;
    for (auto* side : {&rates.a, &rates.b}) {
      for (double& rate : *side) rate /= mib;
    }
    const double objects_per_mib = mib / static_cast<double>(workload.size);
    std::printf("%s\n", bench::PairRow("HTTP stack, " + std::to_string(workload.count) + " x " +
                                           SizeText(workload.size) + ", " + std::to_string(s.concurrency) +
                                           " at once",
                                       {"GET + streamed PUT", "MiB/s (" + std::to_string(static_cast<int64_t>(
                                                                  bench::Median(rates.a) * objects_per_mib)) +
                                                                  " objects/s)"},
                                       {"GET alone", "MiB/s"}, rates)
                            .c_str());
    std::fflush(stdout);
    RemoveObjects(s, workload);
  }
  return 0;
}
