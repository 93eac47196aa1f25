/*
 * Builds the worker variant's tables once, on first call, from heap objects that are never freed.
 * They are queue settings tied to the two globals, layout formats with milliseconds, and hourly
 * rotation named by strftime::Format.
 */
#include "logging/workerlog/logcore.h"

#include "logging/workerlog/strftime.h"

namespace workerlog::logcore {

const logengine::VariantRules& Variant::Rules() {
  static const auto* rules = [] {
    auto* queue = new logengine::QueueSettings{&LogBufferLength, &LogWithBlocking};
    auto* layout = new logengine::LayoutRules{
        .short_time = "%H:%M:%S",
        .short_date = "%m/%d/%y",
        .long_time = "%H:%M:%S",
        .long_date = "%Y-%m-%d",
        .milliseconds = true,
        .process_id = nullptr,
        .cache = new logengine::FormatCache,
    };
    auto* rotation = new logengine::RotationRules{
        .hourly = {3600, "%Y%m%d%H", R"(^\d{10}$)"},
        .next_hour_is_hourly = false,
        .refuse_unknown_units = false,
        .rollover = logengine::RolloverRule::kUnixMultiple,
        .writer_message = "FileLogWriter(%q): %s\n",
        .backup_suffix = &strftime::Format,
    };
    // No registry is given, so this variant keeps no list of its writers.
    return new logengine::VariantRules{queue, layout, rotation};
  }();
  return *rules;
}

}  // namespace workerlog::logcore
