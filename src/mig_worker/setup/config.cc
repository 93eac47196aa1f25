#include "mig_worker/setup/config.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "logging/logengine/setup.h"
#include "platform/sprintf.h"
#include "utils/file_util.h"
#include "utils/units.h"

namespace worker {

Configure Cfg;

namespace {

constexpr int64_t kDefaultMemUsedThreshHold = 15LL << 30;
constexpr int64_t kDefaultMaxMemUsed = 50LL << 30;

void PrintLine(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

platform::Result<void> EnsureLogPath(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return {};
  if (errno != ENOENT) {
    const std::string err = platform::Sprintf("stat %s: %s", path, std::strerror(errno));
    PrintLine(platform::Sprintf("\"LogPath\" not correct, err: %s\n", err));
    return platform::Fail(err);
  }
  if (auto made = utils::MakeDirectories(path); !made) {
    PrintLine(platform::Sprintf("\"LogPath\" not exit, create failed: %s\n", made.error().Message()));
    return made;
  }
  return {};
}

// A part size of 0 cannot plan parts, no slots block every transfer, no attempts copy
// nothing and a renewal period of 0 renews without pause.
platform::Result<void> RequireAtLeastOne(const Configure& cfg) {
  const std::pair<const char*, int64_t> values[] = {
      {"BlockSize", cfg.Migration.BlockSize},
      {"MaxConcurrency", cfg.Worker.MaxConcurrency},
      {"MultiMaxConcurrency", cfg.Migration.MultiMaxConcurrency},
      {"MaxRetry", cfg.Worker.MaxRetry},
      {"RenewTaskInterval", cfg.Worker.RenewTaskInterval},
  };
  for (const auto& [name, value] : values) {
    if (value < 1) return platform::Fail(platform::Sprintf("\"%s\" must be at least 1, got %d", name, value));
  }
  return {};
}

// Every source read waits until the host has more than MemUsedThreshHold available, which a
// host with no more memory than that never has: no transfer could ever read.
platform::Result<void> RequireMemoryAboveThreshold(int64_t threshold,
                                                   const std::function<platform::Result<int64_t>()>& host_memory) {
  auto total = host_memory();
  if (!total) return {};  // the reads' own wait reports what it cannot read
  if (threshold < *total) return {};
  return platform::Fail(platform::Sprintf(
      "\"MemUsedThreshHold\" is %d B (%d GiB when unset), at or above the host's memory of %d B: no source read "
      "could ever start; set it below that, in GiB",
      threshold, kDefaultMemUsedThreshHold >> 30, *total));
}

}  // namespace

platform::Result<void> Configure::CheckValid(const std::function<platform::Result<int64_t>()>& host_memory) {
  if (auto made = EnsureLogPath(Server.LogPath); !made) return made;
  if (!logengine::isKnownLevel(Server.LogLevel)) {
    Server.LogLevel = "INFO";
    PrintLine("\"Loglevel\" not correct,set INFO default\n");
  }
  if (Server.MaxCpus < 2) {
    Server.MaxCpus = 8;
    PrintLine("\"MaxCpus\" must greater than 1, set 8 default\n");
  }
  Worker.MaxBandWidth = utils::UnitOfMb2B(Worker.MaxBandWidth);
  Worker.MemUsedThreshHold =
      Worker.MemUsedThreshHold == 0 ? kDefaultMemUsedThreshHold : utils::UnitOfGB2B(Worker.MemUsedThreshHold);
  Worker.MaxMemUsed = Worker.MaxMemUsed == 0 ? kDefaultMaxMemUsed : utils::UnitOfGB2B(Worker.MaxMemUsed);
  if (auto checked = RequireAtLeastOne(*this); !checked) return checked;
  return RequireMemoryAboveThreshold(Worker.MemUsedThreshHold, host_memory);
}

}  // namespace worker
