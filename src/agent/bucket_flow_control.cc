/*
 * Turns bucket quota entries of the form bucket:qps:bandwidth:interval into quota records, and
 * keeps one process-wide map of them. ParseEntry splits an entry on colons and checks each number
 * with ParseDecimal. LoadBucketFowControl builds a complete new map and then swaps it in for the
 * shared one. FirstNegativeBucketEntry uses the same parser to find the first entry with a
 * negative number. Both skip, without a message, any entry that does not parse.
 */
#include "agent/bucket_flow_control.h"

#include <charconv>
#include <optional>
#include <string_view>

#include "logging/agentlog/log.h"
#include "utils/units.h"

namespace agent {
namespace {

// A decimal integer with an optional sign, the whole text; nothing else.
std::optional<int64_t> ParseDecimal(std::string_view text) {
  // std::from_chars takes a leading '-' but refuses '+', so a plus is stripped by hand. A bare "+"
  // and "+-5" are refused, so a sign is never doubled.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() == '-') return std::nullopt;
  }
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Text after the digits (as in "12abc") leaves end short of the text's end and is refused. A
  // number too large for int64_t is also refused, since it sets ec to result_out_of_range.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::pair<std::string, common::QuotaCfg>> ParseEntry(std::string_view entry) {
  std::vector<std::string_view> fields;
  // Every colon splits, and empty fields are kept. "b:1::3" gives four fields whose third is empty
  // and fails ParseDecimal. "a:b:1:2:3" gives five fields and is refused.
  for (size_t start = 0;;) {
    const size_t colon = entry.find(':', start);
    fields.push_back(entry.substr(start, colon == std::string_view::npos ? colon : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (fields.size() != 4) return std::nullopt;
  const auto qps = ParseDecimal(fields[1]);
  const auto bandwidth = ParseDecimal(fields[2]);
  const auto interval = ParseDecimal(fields[3]);
  if (!qps || !bandwidth || !interval) return std::nullopt;
  // For example, "logs:100:8:1" gives bucket "logs", QPS 100, bandwidth UnitOfMb2B(8) and interval
  // 1. The bucket name itself is not checked and may be empty.
  return std::pair{std::string(fields[0]), common::QuotaCfg{*qps, utils::UnitOfMb2B(*bandwidth), *interval}};
}

}  // namespace

common::BucketQuotas& BucketFlowControlMap() {
  // The map is allocated once and never deleted, so it is never destroyed at exit.
  static auto* quotas = new common::BucketQuotas;
  return *quotas;
}

std::optional<size_t> FirstNegativeBucketEntry(const std::vector<std::string>& entries) {
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto parsed = ParseEntry(entries[i]);
    if (!parsed) continue;
    const common::QuotaCfg& quota = parsed->second;
    if (quota.QPS < 0 || quota.Bandwidth < 0 || quota.FlowcontrolInterval < 0) return i;
  }
  return std::nullopt;
}

void LoadBucketFowControl(const std::vector<std::string>& entries) {
  common::BucketQuotas staged;
  for (const auto& entry : entries) {
    auto parsed = ParseEntry(entry);
    if (!parsed) continue;
    agentlog::log::Logger.Trace("bucket %s has flow control, qps:%d, bandwidth:%d", parsed->first,
                                parsed->second.QPS, parsed->second.Bandwidth);
    // insert_or_assign makes a later entry for the same bucket replace the earlier one.
    staged.insert_or_assign(std::move(parsed->first), parsed->second);
  }
  // The map is built aside and moved in with one assignment, so the shared map is replaced whole
  // and is never left half-filled.
  BucketFlowControlMap() = std::move(staged);
}

}  // namespace agent
