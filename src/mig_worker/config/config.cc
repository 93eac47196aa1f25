#include "mig_worker/config/config.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string_view>

#include "logging/logengine/setup.h"
#include "platform/errno_error.h"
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

platform::Result<void> EnsureLogPath(const std::string& path, const FieldName& name) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return {};
  const auto refusal = [&](const std::string& err) {
    return platform::Fail(platform::Sprintf("%s: %s", name("LogPath"), err));
  };
  if (errno != ENOENT) {
    const std::string err = platform::ErrnoError("stat " + path, errno).Message();
    PrintLine(platform::Sprintf("\"LogPath\" not correct, err: %s\n", err));
    return refusal(err);
  }
  if (auto made = utils::MakeDirectories(path); !made) {
    PrintLine(platform::Sprintf("\"LogPath\" not exit, create failed: %s\n", made.error().Message()));
    return refusal(made.error().Message());
  }
  return {};
}

// A part size of 0 cannot plan parts, no slots block every transfer, no attempts copy
// nothing and a renewal period of 0 renews without pause.
platform::Result<void> RequireAtLeastOne(const Configure& cfg, const FieldName& name) {
  const std::pair<const char*, int64_t> values[] = {
      {"BlockSize", cfg.Migration.BlockSize},
      {"MaxConcurrency", cfg.Worker.MaxConcurrency},
      {"MultiMaxConcurrency", cfg.Migration.MultiMaxConcurrency},
      {"MaxRetry", cfg.Worker.MaxRetry},
      {"RenewTaskInterval", cfg.Worker.RenewTaskInterval},
  };
  for (const auto& [field, value] : values) {
    if (value < 1) return platform::Fail(platform::Sprintf("%s must be at least 1, got %d", name(field), value));
  }
  return {};
}

// host:port; without a host the worker dials nothing it was meant to, and in a mixed process
// only after the agent role has registered and started listing.
platform::Result<void> RequireTaskServiceHost(const std::string& server, const FieldName& name) {
  const size_t colon = server.rfind(':');
  if (colon != 0 && !server.empty()) return {};
  return platform::Fail(
      platform::Sprintf("%s names no host: the worker could not reach the task service", name("MigrationServer")));
}

// Every source read waits until the host has more than MemUsedThreshHold available, which a
// host with no more memory than that never has: no transfer could ever read.
platform::Result<void> RequireMemoryAboveThreshold(int64_t threshold,
                                                   const std::function<platform::Result<int64_t>()>& host_memory,
                                                   const FieldName& name) {
  auto total = host_memory();
  if (!total) return {};  // the reads' own wait reports what it cannot read
  if (threshold < *total) return {};
  return platform::Fail(platform::Sprintf(
      "%s is %d B (%d GiB when unset), at or above the host's memory of %d B: no source read "
      "could ever start; set it below that, in GiB",
      name("MemUsedThreshHold"), threshold, kDefaultMemUsedThreshHold >> 30, *total));
}

}  // namespace

std::string QuotedField(std::string_view field) { return platform::Sprintf("%q", field); }

platform::Result<void> Configure::CheckValid(const std::function<platform::Result<int64_t>()>& host_memory,
                                             const FieldName& name) {
  if (auto made = EnsureLogPath(Server.LogPath, name); !made) return made;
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
  if (auto checked = RequireAtLeastOne(*this, name); !checked) return checked;
  if (auto checked = RequireTaskServiceHost(Worker.MigrationServer, name); !checked) return checked;
  return RequireMemoryAboveThreshold(Worker.MemUsedThreshHold, host_memory, name);
}

}  // namespace worker
