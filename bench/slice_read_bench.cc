// Object-list lines turned into transfer tasks per second from a 1,000,000-line slice,
// against reading the same file line by line; once on a heap that keeps the memory of the
// tasks of the round before (as a running agent reuses the memory of tasks already counted),
// once on a heap that returns it to the system after each round (every task on fresh pages).
//   slice_read_bench --dir DIR [--rounds N] [--lines N]
#include <malloc.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "agent/config.h"
#include "agent/migration_record.h"
#include "agent/slice_file.h"
#include "agent/slice_reader.h"
#include "bench/interleave.h"
#include "platform/clock.h"

namespace {

// Ends in "data", so the reader keeps the slice once it has read it.
constexpr const char* kSliceName = "bench_slice_data";
constexpr const char* kTaskId = "3f0c2a9e-5b7d-4e21-9a64-0d8c1f2b7e55";

bool WriteSlice(const std::string& path, int lines) {
  FILE* out = std::fopen(path.c_str(), "w");
  if (!out) return false;
  for (int i = 0; i < lines; ++i) {
    std::fprintf(out, "photos/2026/12/album%%20%d/IMG_%08d.jpg STANDARD %d\n", i / 1000, i, 4096 + i % 1000);
  }
  return std::fclose(out) == 0;
}

// Ciphertext-sized key fields: what the master sends for a 2048-bit key.
agent::ByteField EncryptedKey(char fill) { return agent::ByteField(256, static_cast<uint8_t>(fill)); }

double Tasks(int lines, bool keep_heap) {
  auto record = std::make_shared<agent::MigrationTaskInfo>();
  record->TaskID = kTaskId;
  record->SrcDataProvider = "S3";
  record->SrcEndpoint = "https://s3.eu-central-1.amazonaws.com";
  record->SrcRegion = "eu-central-1";
  record->SrcBucket = "photo-archive-source";
  record->SrcPrefix = "photos/2026/";
  record->SrcAkEncrypt = EncryptedKey('a');
  record->SrcSkEncrypt = EncryptedKey('b');
  record->DstEndpoint = "https://yot.eu-central.example.com";
  record->DstRegion = "eu-central";
  record->DstBucket = "photo-archive-copy";
  record->DstPrefix = "migrated/2026/";
  record->DstAkEncrypt = EncryptedKey('c');
  record->DstSkEncrypt = EncryptedKey('d');
  record->DstStorageClass = "STANDARD";
  record->DstBucketStorageClass = "STANDARD";
  record->DstACL = "private";
  record->RunningStatus = 2;
  record->LocalTaskFileName = kSliceName;
  record->TaskBuffer.LocalBufferTaskSize = static_cast<int64_t>(lines) * 2;
  const std::atomic<bool> stop{false};
  const double start = bench::NowSeconds();
  agent::generateTaskTolocalBuffer(*record, stop, platform::SystemClock());
  const double elapsed = bench::NowSeconds() - start;
  if (record->TaskBuffer.LocalTaskBuffer.size() != static_cast<size_t>(lines)) {
    std::fprintf(stderr, "made %zu tasks of %d lines\n", record->TaskBuffer.LocalTaskBuffer.size(), lines);
    std::exit(1);
  }
  record.reset();
  if (!keep_heap) malloc_trim(0);
  // glibc merges the freed chunks on every mallopt call: done here, untimed, instead of in
  // the first larger allocation of the other side.
  mallopt(M_TRIM_THRESHOLD, keep_heap ? INT_MAX : 128 * 1024);
  return lines / elapsed;
}

double Lines(const std::string& path, int lines) {
  FILE* in = std::fopen(path.c_str(), "r");
  if (!in) std::exit(1);
  char* line = nullptr;
  size_t capacity = 0;
  int count = 0;
  const double start = bench::NowSeconds();
  while (getline(&line, &capacity, in) > 0) ++count;
  const double elapsed = bench::NowSeconds() - start;
  std::free(line);
  std::fclose(in);
  if (count != lines) std::exit(1);
  return count / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  int rounds = 5;
  int lines = 1'000'000;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--dir") dir = argv[i + 1];
    else if (flag == "--rounds") rounds = std::atoi(argv[i + 1]);
    else if (flag == "--lines") lines = std::atoi(argv[i + 1]);
  }
  if (dir.empty()) {
    std::fprintf(stderr, "slice_read_bench: --dir is required\n");
    return 2;
  }
  agent::Cfg.Agent.DataPath = dir;
  const std::string path = agent::FileInMigrationDir(kTaskId, kSliceName, dir).value();
  std::filesystem::create_directories(agent::MigrationDir(kTaskId, dir));
  if (!WriteSlice(path, lines)) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return 1;
  }
  for (const bool keep_heap : {true, false}) {
    const std::string heap = keep_heap ? "memory of the round before kept" : "every round on fresh pages";
    std::fprintf(stderr, "slice reading, %d lines, %s: tasks/s against lines/s\n", lines, heap.c_str());
    mallopt(M_TRIM_THRESHOLD, keep_heap ? INT_MAX : 128 * 1024);
    const auto rates = bench::RunInterleaved(rounds, [&] { return Tasks(lines, keep_heap); },
                                             [&] { return Lines(path, lines); });
    std::printf("%s\n", bench::PairRow("Slice reading, " + std::to_string(lines) + " lines, " + heap,
                                       {"lines into transfer tasks", "tasks/s"}, {"getline", "lines/s"}, rates)
                            .c_str());
    std::fflush(stdout);
  }
  std::remove(path.c_str());
  agent::RemoveMigrationDir(kTaskId, dir);
  return 0;
}
