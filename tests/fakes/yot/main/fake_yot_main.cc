// fake_yot: the fake yot store as a process, for end-to-end tests and the demo.
//   fake_yot --port N --ak ACCESS_KEY --sk SECRET_KEY [--token T] [--domain D] [--s3 1]
//            [--kept-buffer-bytes N] [--count-requests-only 1] --bucket B...
// Prints "listening 127.0.0.1:<port>" once it serves, and stops on SIGINT or SIGTERM. With
// --count-requests-only 1 it tells the number of requests served at GET /_request-count.
#include <malloc.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/fakes/yot/body_buffers.h"
#include "tests/fakes/yot/fake_yot_store.h"

int main(int argc, char** argv) {
  // Bodies of a megabyte or more are mapped on their own, so that one given back returns its
  // memory at once: left to the allocator's arenas, the part buffers of many connections keep
  // gigabytes that no body reuses. Those worth reusing are kept by the store itself.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(fakes::BodyBuffers::kSmallestKept));
  fakes::FakeYotStoreOptions options;
  std::string ak, sk, token;
  std::vector<std::string> buckets;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--port") {
      options.port = std::atoi(value.c_str());
    } else if (flag == "--ak") {
      ak = value;
    } else if (flag == "--sk") {
      sk = value;
    } else if (flag == "--token") {
      token = value;
    } else if (flag == "--domain") {
      options.service_domain = value;
    } else if (flag == "--s3") {
      options.serve_s3 = value == "1";
    } else if (flag == "--kept-buffer-bytes") {
      options.kept_buffer_bytes = std::strtoull(value.c_str(), nullptr, 10);
    } else if (flag == "--count-requests-only") {
      options.count_requests_only = value == "1";
    } else if (flag == "--bucket") {
      buckets.push_back(value);
    } else {
      std::fprintf(stderr, "fake_yot: unknown flag %s\n", flag.c_str());
      return 2;
    }
  }
  if (ak.empty() || sk.empty()) {
    std::fprintf(stderr, "fake_yot: --ak and --sk are required\n");
    return 2;
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  fakes::FakeYotStore store(options);
  store.AddCredentials(ak, sk, token);
  for (const auto& bucket : buckets) store.AddBucket(bucket);
  if (auto started = store.Start(); !started) {
    std::fprintf(stderr, "fake_yot: %s\n", started.error().Message().c_str());
    return 1;
  }
  std::printf("listening %s\n", store.Endpoint().c_str());
  std::fflush(stdout);

  int received = 0;
  sigwait(&signals, &received);
  store.Stop();
  return 0;
}
