// The limit of this machine's HTTP stack for the copy work: GET every object from an HTTP
// server and PUT it, streamed, into the fake yot store (in parts above the block size) with
// the worker's connection reuse and concurrency and nothing else, paired with GETs alone (the store's share of the time).
//   http_copy_bench --root DIR --source http://127.0.0.1:P --store 127.0.0.1:P --bucket B
//                   --ak AK --sk SK --concurrency N --part-concurrency N --block-size BYTES
//                   [--rounds N] [--store-put NAME] --workload NAME:COUNT:SIZE...
// The objects are written to DIR (served by the HTTP server) one workload at a time. With
// --store-put, the store's own rate: plain PUTs of that workload's objects from memory, over
// one connection and over one per object (StoreRows).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/http_copier.h"
#include "bench/interleave.h"
#include "bench/workload.h"
#include "utils/crypto_util/md5.h"

namespace {

constexpr double kMiB = 1 << 20;

// Bytes per second of one thread's MD5 over an object of the workload, once per object.
double Md5Rate(const bench::Workload& workload) {
  static std::string bytes;
  bytes.resize(static_cast<size_t>(workload.size), 'm');
  const double start = bench::NowSeconds();
  for (int i = 0; i < workload.count; ++i) {
    if (!crypto_util::Md5Of(bytes)) {
      std::fprintf(stderr, "http_copy_bench: cannot start MD5\n");
      std::exit(1);
    }
  }
  return static_cast<double>(workload.count) * static_cast<double>(workload.size) / (bench::NowSeconds() - start);
}

// The store's own rate: plain PUTs of the workload's objects over one connection against
// GETs of them and against one thread's MD5 of the same bytes (the digest the store computes
// for every body), then over as many connections as there are objects against GETs alike.
void StoreRows(bench::HttpCopier& copier, const bench::Workload& workload, int rounds) {
  for (const int connections : {1, workload.count}) {
    const std::string name = "Store, plain PUT of " + workload.Describe() + " from memory, " +
                             std::to_string(connections) + (connections == 1 ? " connection" : " connections");
    std::fprintf(stderr, "%s: against a GET of each from the HTTP server%s (MiB/s)\n", name.c_str(),
                 connections == 1 ? ", then against MD5" : "");
    const auto put = [&] { return copier.PutFromMemory(workload, connections) / kMiB; };
    const auto vs_get =
        bench::RunInterleaved(rounds, put, [&] { return copier.Run(workload, false, connections) / kMiB; });
    std::printf("%s\n", bench::PairRow(name, {"PUT", "MiB/s"}, {"GET from the HTTP server", "MiB/s"}, vs_get).c_str());
    if (connections == 1) {
      const auto vs_md5 = bench::RunInterleaved(rounds, put, [&] { return Md5Rate(workload) / kMiB; });
      std::printf("%s\n", bench::PairRow(name, {"PUT", "MiB/s"}, {"MD5 of the same bytes, one thread", "MiB/s"}, vs_md5)
                              .c_str());
    }
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string root;
  bench::CopierSettings settings;
  int rounds = 3;
  std::string store_put;
  std::vector<bench::Workload> workloads;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--root") root = value;
    else if (flag == "--source") settings.source = value;
    else if (flag == "--store") settings.store = value;
    else if (flag == "--bucket") settings.bucket = value;
    else if (flag == "--ak") settings.ak = value;
    else if (flag == "--sk") settings.sk = value;
    else if (flag == "--concurrency") settings.concurrency = std::atoi(value.c_str());
    else if (flag == "--part-concurrency") settings.part_concurrency = std::atoi(value.c_str());
    else if (flag == "--block-size") settings.block_size = std::atoll(value.c_str());
    else if (flag == "--rounds") rounds = std::atoi(value.c_str());
    else if (flag == "--store-put") store_put = value;
    else if (flag == "--workload") workloads.push_back(bench::ParseWorkload(value));
  }
  if (root.empty() || settings.source.empty() || settings.store.empty() || settings.bucket.empty() ||
      settings.ak.empty() || settings.sk.empty()) {
    std::fprintf(stderr, "http_copy_bench: --root, --source, --store, --bucket, --ak and --sk are required\n");
    return 2;
  }
  const int concurrency = settings.concurrency;
  bench::HttpCopier copier(std::move(settings));
  for (const auto& workload : workloads) {
    if (!bench::WriteObjects(root, workload)) {
      std::fprintf(stderr, "cannot write the objects of %s\n", workload.name.c_str());
      return 1;
    }
    std::fprintf(stderr, "HTTP stack, %s: copy against GET alone (bytes/s)\n", workload.Describe().c_str());
    auto rates = bench::RunInterleaved(rounds, [&] { return copier.Run(workload, true); },
                                       [&] { return copier.Run(workload, false); });
    for (auto* side : {&rates.a, &rates.b}) {
      for (double& rate : *side) rate /= kMiB;
    }
    const auto objects_per_s = static_cast<int64_t>(bench::Median(rates.a) * kMiB / static_cast<double>(workload.size));
    std::printf("%s\n", bench::PairRow("HTTP stack, " + workload.Describe() + ", " + std::to_string(concurrency) +
                                           " at once",
                                       {"GET + streamed PUT", "MiB/s (" + std::to_string(objects_per_s) + " objects/s)"},
                                       {"GET alone", "MiB/s"}, rates)
                            .c_str());
    std::fflush(stdout);
    if (workload.name == store_put) StoreRows(copier, workload, rounds);
    copier.Remove(workload);
    bench::RemoveObjects(root, workload);
  }
  return 0;
}
