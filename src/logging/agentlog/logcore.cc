/*
 * Gives the shared log engine the agent role's tables. Variant::Rules builds, on first call, the
 * queue settings, layout rules and rotation rules that every writer of this variant reads.
 * IsValidWhen and NewTimeFileLogWriter pass those same rules to the engine. The queue settings
 * point at LogBufferLength and LogWithBlocking rather than copying them. LogProcessId, the rules
 * and writersInfo are each made once and never freed.
 */
#include "logging/agentlog/logcore.h"

#include <unistd.h>

#include <ctime>

#include "logging/agentlog/archive.h"
#include "logging/logengine/setup.h"
#include "platform/ascii.h"

namespace agentlog::logcore {
namespace {

// Backup names come from the C library's strftime.
std::string BackupSuffix(std::string_view pattern, std::chrono::system_clock::time_point time) {
  // to_time_t drops the sub-second part, so two times in one second get the same suffix.
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  // localtime_r avoids the shared buffer of localtime; if it fails, the zero-initialised tm is
  // formatted.
  localtime_r(&seconds, &local);
  char text[128];
  const std::string format(pattern);
  // strftime returns 0 when the text and its terminator do not fit in 128 bytes, which yields an
  // empty suffix.
  const std::size_t n = std::strftime(text, sizeof text, format.c_str(), &local);
  return std::string(text, n);
}

}  // namespace

const std::string& LogProcessId() {
  // The process id is read on the first call and kept for the life of the process.
  static const std::string* id = new std::string(std::to_string(::getpid()));
  return *id;
}

const logengine::VariantRules& Variant::Rules() {
  static const auto* rules = [] {
    // Pointers, not copies, so later stores to these atomics are seen wherever the engine reads
    // them.
    auto* queue = new logengine::QueueSettings{&LogBufferLength, &LogWithBlocking};
    // With milliseconds false, %T has no fraction and the shared FormatCache is keyed per second.
    auto* layout = new logengine::LayoutRules{
        .short_time = "%H:%M",
        .short_date = "%m/%d/%y",
        .long_time = "%H:%M:%S %Z",
        .long_date = "%Y/%m/%d",
        .milliseconds = false,
        .process_id = &LogProcessId,
        .cache = new logengine::FormatCache,
    };
    // The hourly unit is 3600 seconds, and its regex matches exactly the text its strftime pattern
    // produces, such as four digits, three two-digit groups and an underscore.
    auto* rotation = new logengine::RotationRules{
        .hourly = {3600, "%Y-%m-%d_%H", R"(^\d{4}-\d{2}-\d{2}_\d{2}$)"},
        .next_hour_is_hourly = true,
        .refuse_unknown_units = true,
        .rollover = logengine::RolloverRule::kSinceLastRotation,
        .writer_message = "NewTimeFileLogWriter(%q): %s\n",
        .backup_suffix = &BackupSuffix,
        .archive = new logengine::ArchiveRule{".tar.gz", &compressArchiveFile},
    };
    // Built inside a function-local static initialiser, so concurrent first calls build the rules
    // only once.
    return new logengine::VariantRules{queue, layout, rotation, &writersInfo()};
  }();
  return *rules;
}

bool IsValidWhen(std::string_view when) {
  // The unit is upper-cased before lookup, so "h" and "H" are treated alike.
  return logengine::UnitRuleFor(*Variant::Rules().rotation, platform::AsciiUpper(when)).has_value();
}

std::shared_ptr<logengine::TimeFileLogWriter> NewTimeFileLogWriter(std::string fname,
                                                                   std::string_view when,
                                                                   int backupCount,
                                                                   bool enableCompress,
                                                                   const platform::Clock& clock) {
  // The clock argument is passed through so tests can drive rotation times.
  return logengine::TimeFileLogWriter::New(Variant::Rules(), std::move(fname), when, backupCount,
                                           clock, enableCompress);
}

logengine::WriterRegistry& writersInfo() {
  static auto* registry = new logengine::WriterRegistry;
  return *registry;
}

}  // namespace agentlog::logcore
