// The master's JSON answers decoded into its records, and each record encoded again.
#include <nlohmann/json.hpp>

#include "agent/json_record.h"
#include "agent/master_records.h"
#include "tests/reliability/fuzz/fuzz_target.h"

namespace {

// Parses each input as JSON and, if that works, decodes it into five master answer records; each
// decode that succeeds is encoded again, and output that is not JSON stops the run with the input
// kept.
template <class R>
void RoundTrip(const nlohmann::json& document) {
  R record;
  // A document that does not fit R is skipped, not reported.
  if (!agent::UnmarshalJson(document, record)) return;
  const std::string again = agent::MarshalJson(record);
  if (nlohmann::json::parse(again, nullptr, false).is_discarded()) fuzz::Violated("an encoded record is no JSON");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // With exceptions off, bad bytes come back discarded instead of throwing.
  const auto document = nlohmann::json::parse(data, data + size, nullptr, false);
  if (document.is_discarded()) return 0;
  RoundTrip<agent::AgentInitResBody>(document);
  RoundTrip<agent::AgentListTaskResBody>(document);
  RoundTrip<agent::AgentUpdateResBody>(document);
  RoundTrip<agent::AgentFileSystemNotifyResBody>(document);
  RoundTrip<agent::AgentGetUploadSTSRes>(document);
  return 0;
}
