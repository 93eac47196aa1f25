// The limit of this machine's HTTP stack for the copy work: GET every object from an HTTP
// server and PUT it, streamed, into the fake yot store (in parts above the block size) with
// the worker's connection reuse and concurrency and nothing else, paired with GETs alone (the store's share of the time).
//   http_copy_bench --root DIR --source http://127.0.0.1:P --store 127.0.0.1:P --bucket B
//                   --ak AK --sk SK --concurrency N --part-concurrency N --block-size BYTES
//                   [--rounds N] --workload NAME:COUNT:SIZE...
// The objects are written to DIR (served by the HTTP server) one workload at a time.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/http_copier.h"
#include "bench/interleave.h"
#include "bench/workload.h"

int main(int argc, char** argv) {
  std::string root;
  bench::CopierSettings settings;
  int rounds = 3;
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
    const double mib = 1 << 20;
    for (auto* side : {&rates.a, &rates.b}) {
      for (double& rate : *side) rate /= mib;
    }
    const auto objects_per_s = static_cast<int64_t>(bench::Median(rates.a) * mib / static_cast<double>(workload.size));
    std::printf("%s\n", bench::PairRow("HTTP stack, " + workload.Describe() + ", " + std::to_string(concurrency) +
                                           " at once",
                                       {"GET + streamed PUT", "MiB/s (" + std::to_string(objects_per_s) + " objects/s)"},
                                       {"GET alone", "MiB/s"}, rates)
                            .c_str());
    std::fflush(stdout);
    bench::RemoveObjects(root, workload);
  }
  return 0;
}
