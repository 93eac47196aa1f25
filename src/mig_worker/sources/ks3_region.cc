/*
 * Maps KS3 endpoints to the region names of the KS3 client. A static table goes from an endpoint's
 * first host label to a region, and ks3RegionOf strips an optional scheme and everything from the
 * first dot before looking the label up.
 */
#include "mig_worker/sources/ks3_region.h"

namespace worker {

const std::unordered_map<std::string_view, std::string_view>& ks3EndpointToRegion() {
  // Allocated once and never freed, so the table survives static destruction; the string_view keys
  // and values point at literals. Each "-internal" label maps to the same region as its public
  // one.
  static const auto* const table = new std::unordered_map<std::string_view, std::string_view>{
      {"ks3-cn-beijing", "BEIJING"},
      {"ks3-cn-beijing-internal", "BEIJING"},
      {"ks3-cn-shanghai", "SHANGHAI"},
      {"ks3-cn-shanghai-internal", "SHANGHAI"},
      {"ks3-cn-guangzhou", "GUANGZHOU"},
      {"ks3-cn-guangzhou-internal", "GUANGZHOU"},
      {"ks3-cn-qingdao", "QINGDAO"},
      {"ks3-cn-qingdao-internal", "QINGDAO"},
      {"ks3-cn-hk-1", "HONGKONG"},
      {"ks3-cn-hk-1-internal", "HONGKONG"},
      {"ks3-rus", "RUSSIA"},
      {"ks3-rus-internal", "RUSSIA"},
      {"ks3-sgp", "SINGAPORE"},
      {"ks3-sgp-internal", "SINGAPORE"},
      {"ks3-jr-beijing", "JR_BEIJING"},
      {"ks3-jr-beijing-internal", "JR_BEIJING"},
      {"ks3-jr-shanghai", "JR_SHANGHAI"},
      {"ks3-jr-shanghai-internal", "JR_SHANGHAI"},
      {"ks3-gov-beijing", "GOV_BEIJING"},
      {"ks3-gov-beijing-internal", "GOV_BEIJING"},
  };
  return *table;
}

std::string ks3RegionOf(std::string_view endpoint) {
  // Split at "//": exactly two pieces drop the scheme.
  if (const size_t at = endpoint.find("//");
      at != std::string_view::npos && endpoint.find("//", at + 2) == std::string_view::npos) {
    endpoint.remove_prefix(at + 2);
  }
  // Without a dot the whole remaining text is the label.
  const std::string_view label = endpoint.substr(0, endpoint.find('.'));
  const auto& table = ks3EndpointToRegion();
  const auto it = table.find(label);
  // A miss gives an empty string, not an error.
  return it == table.end() ? std::string() : std::string(it->second);
}

}  // namespace worker
