#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace logengine {

// Period length, backup-name suffix pattern and the regular expression that matches a
// backup's suffix in full, for one rotation unit.
struct UnitRule {
  std::int64_t interval = 0;
  std::string_view suffix;
  std::string_view pattern;
};

enum class RolloverRule {
  // Rotate on multiples of the interval in Unix time.
  kUnixMultiple,
  // Rotate one interval after creation or the last rotation.
  kSinceLastRotation,
};

// How a variant compresses a backup just made: `compress` turns the backup into one file
// of the backup's name plus `extension` and removes the backup once that file is complete.
struct ArchiveRule {
  std::string_view extension;
  platform::Result<void> (*compress)(const std::string& backup) = nullptr;
};

// How the file writers of one variant rotate.
struct RotationRules {
  UnitRule hourly;
  // Whether "NEXTHOUR" rotates hourly (otherwise daily).
  bool next_hour_is_hourly = false;
  // Whether units other than D, H, M, MIDNIGHT and NEXTHOUR are refused (otherwise daily).
  bool refuse_unknown_units = false;
  RolloverRule rollover = RolloverRule::kUnixMultiple;
  // The writer's message on standard error, with the file name and the error.
  std::string_view writer_message;
  // Expands a suffix pattern for a local time.
  std::string (*backup_suffix)(std::string_view pattern,
                               std::chrono::system_clock::time_point time) = nullptr;
  // How backups are compressed, for writers created with compression; none where the
  // variant cannot.
  const ArchiveRule* archive = nullptr;
};

// The rule of an upper-cased unit; nothing when the variant refuses it.
std::optional<UnitRule> UnitRuleFor(const RotationRules& rules, std::string_view when);

}  // namespace logengine
