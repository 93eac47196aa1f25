#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace worker {

// The first host label of a KS3 endpoint to the region name of the KS3 client.
const std::unordered_map<std::string_view, std::string_view>& ks3EndpointToRegion();

// The region of a KS3 endpoint, with or without a scheme in front: its first host label
// looked up in ks3EndpointToRegion; empty for a label missing from the table.
std::string ks3RegionOf(std::string_view endpoint);

}  // namespace worker
