#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "common/flow_control.h"

namespace agent {

// The per-bucket quotas parsed from [FlowControl] BucketFlowControl, bandwidth in bytes per
// second. Empty at process start; touched only by the main thread at start-up and by the
// reload thread afterwards.
common::BucketQuotas& BucketFlowControlMap();

// Parses entries of the form bucket:qps:bandwidth:interval (bandwidth in Mbit/s) and makes
// them BucketFlowControlMap; an entry that does not have exactly four fields or whose numbers
// do not parse is skipped without a message, and a later entry for a bucket replaces an
// earlier one.
void LoadBucketFowControl(const std::vector<std::string>& entries);

// The first entry that parses but names a negative qps, bandwidth or interval: such a budget
// admits nothing, and with a window of no length the dispatch would try it again at once.
std::optional<size_t> FirstNegativeBucketEntry(const std::vector<std::string>& entries);

}  // namespace agent
