/*
 * Maps an upper-cased rotation unit to its period, suffix and suffix expression. The daily and
 * minutely rules are fixed, and the hourly rule comes from the variant.
 */
#include "logging/logengine/rotation_rules.h"

namespace logengine {
namespace {

constexpr UnitRule kDaily{86400, "%Y-%m-%d", R"(^\d{4}-\d{2}-\d{2}$)"};
constexpr UnitRule kMinutely{60, "%Y-%m-%d_%H-%M", R"(^\d{4}-\d{2}-\d{2}_\d{2}-\d{2}$)"};

}  // namespace

std::optional<UnitRule> UnitRuleFor(const RotationRules& rules, std::string_view when) {
  if (when == "H") return rules.hourly;
  if (when == "M") return kMinutely;
  if (when == "NEXTHOUR") return rules.next_hour_is_hourly ? rules.hourly : kDaily;
  // An unknown unit falls back to daily unless the variant refuses it.
  if (when == "D" || when == "MIDNIGHT" || !rules.refuse_unknown_units) return kDaily;
  return std::nullopt;
}

}  // namespace logengine
