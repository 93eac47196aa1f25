// Drives one fuzz target without libFuzzer: runs every file of the corpus directories, then
// mutates corpus inputs for a number of runs or seconds. The input under test is written to
// crash-<run> in the current directory when the process dies (sanitizer report, abort,
// violated property), so a finding can be kept in the corpus.
//
//   fuzz_<name> [-runs=N] [-max_total_time=S] [-seed=N] [-max_len=N] <corpus dir or file>...

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/reliability/fuzz/fuzz_target.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

using Input = std::string;

const Input* g_current = nullptr;
long g_run = 0;

void DumpCurrent() {
  if (g_current == nullptr) return;
  char name[64];
  std::snprintf(name, sizeof(name), "crash-%ld", g_run);
  if (FILE* f = std::fopen(name, "wb")) {
    std::fwrite(g_current->data(), 1, g_current->size(), f);
    std::fclose(f);
    std::fprintf(stderr, "fuzz: input of run %ld written to %s\n", g_run, name);
  }
}

void OnSignal(int sig) {
  DumpCurrent();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

Input ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Input(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Run(const Input& input) {
  g_current = &input;
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  g_current = nullptr;
  ++g_run;
}

// Byte-level mutations in the manner of libFuzzer's default mutator, plus splicing
// between corpus inputs, which carries whole tokens (keys, tags, headers) across.
class Mutator {
 public:
  Mutator(uint64_t seed, size_t max_len) : rng_(seed), max_len_(max_len) {}

  Input Mutate(const std::vector<Input>& corpus) {
    Input out = corpus[Pick(corpus.size())];
    const size_t rounds = 1 + Pick(4);
    for (size_t i = 0; i < rounds; ++i) MutateOnce(out, corpus);
    if (out.size() > max_len_) out.resize(max_len_);
    return out;
  }

 private:
  size_t Pick(size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  char Interesting() {
    static constexpr char kBytes[] = {'\0', '\n', '\r', ' ', '"', '\\', '%', '=', '[', ']', '<', '>', '/',
                                      '{',  '}',  ':',  ',', '-', '0',  '9', '\x7f', '\x80', '\xc3', '\xff'};
    return kBytes[Pick(sizeof(kBytes))];
  }

  void MutateOnce(Input& s, const std::vector<Input>& corpus) {
    switch (Pick(8)) {
      case 0:  // flip a bit
        if (!s.empty()) s[Pick(s.size())] ^= static_cast<char>(1u << Pick(8));
        break;
      case 1:  // set a byte
        if (!s.empty()) s[Pick(s.size())] = static_cast<char>(Pick(256));
        break;
      case 2:  // insert an interesting byte
        s.insert(s.begin() + static_cast<long>(Pick(s.size() + 1)), Interesting());
        break;
      case 3: {  // erase a range
        if (s.empty()) break;
        const size_t at = Pick(s.size());
        s.erase(at, 1 + Pick(std::min<size_t>(16, s.size() - at)));
        break;
      }
      case 4: {  // duplicate a range
        if (s.empty()) break;
        const size_t at = Pick(s.size());
        const size_t len = 1 + Pick(std::min<size_t>(64, s.size() - at));
        s.insert(Pick(s.size() + 1), s.substr(at, len));
        break;
      }
      case 5: {  // splice a piece of another input
        const Input& other = corpus[Pick(corpus.size())];
        if (other.empty()) break;
        const size_t at = Pick(other.size());
        s.insert(Pick(s.size() + 1), other.substr(at, 1 + Pick(std::min<size_t>(64, other.size() - at))));
        break;
      }
      case 6: {  // a run of digits, for lengths and numbers
        static constexpr const char* kNumbers[] = {"0", "-1", "4294967296", "9223372036854775807",
                                                   "-9223372036854775808", "99999999999999999999", "1e308"};
        s.insert(Pick(s.size() + 1), kNumbers[Pick(std::size(kNumbers))]);
        break;
      }
      default:  // truncate
        if (!s.empty()) s.resize(Pick(s.size()));
        break;
    }
  }

  std::mt19937_64 rng_;
  size_t max_len_;
};

long Flag(const char* arg, const char* name, long fallback) {
  const size_t n = std::strlen(name);
  return std::strncmp(arg, name, n) == 0 ? std::strtol(arg + n, nullptr, 10) : fallback;
}

}  // namespace

namespace fuzz {
void Violated(const char* what) {
  std::fprintf(stderr, "fuzz: property violated: %s\n", what);
  DumpCurrent();
  std::_Exit(1);
}
}  // namespace fuzz

int main(int argc, char** argv) {
  long runs = 0, max_seconds = 0, seed = 1, max_len = 4096;
  std::vector<Input> corpus;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] == '-') {
      runs = Flag(arg, "-runs=", runs);
      max_seconds = Flag(arg, "-max_total_time=", max_seconds);
      seed = Flag(arg, "-seed=", seed);
      max_len = Flag(arg, "-max_len=", max_len);
      continue;
    }
    const std::filesystem::path path(arg);
    if (std::filesystem::is_directory(path)) {
      for (const auto& entry : std::filesystem::directory_iterator(path)) {
        if (entry.is_regular_file()) corpus.push_back(ReadFile(entry.path()));
      }
    } else {
      corpus.push_back(ReadFile(path));
    }
  }
#if defined(__SANITIZE_ADDRESS__)
  // A sanitizer report ends the process without a signal; only sanitizer builds have the hook.
  __sanitizer_set_death_callback(&DumpCurrent);
#endif
  std::set_terminate([] {
    DumpCurrent();
    std::abort();
  });
  std::signal(SIGSEGV, OnSignal);
  std::signal(SIGABRT, OnSignal);

  for (const Input& input : corpus) Run(input);
  std::fprintf(stderr, "fuzz: replayed %zu corpus inputs\n", corpus.size());
  if (corpus.empty()) corpus.emplace_back();

  Mutator mutator(static_cast<uint64_t>(seed), static_cast<size_t>(max_len));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(max_seconds);
  long mutated = 0;
  const bool bounded = runs > 0 || max_seconds > 0;
  while (bounded && (runs == 0 || mutated < runs) &&
         (max_seconds == 0 || std::chrono::steady_clock::now() < deadline)) {
    const Input input = mutator.Mutate(corpus);
    Run(input);
    ++mutated;
  }
  std::fprintf(stderr, "fuzz: %ld mutated inputs, no failure\n", mutated);
  return 0;
}
