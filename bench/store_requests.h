#pragma once

#include <cstdint>
#include <string>

namespace bench {

// The number of requests the fake yot store at host:port has served so far (it runs with
// --count-requests-only 1). Ends the process when the store does not tell it.
int64_t StoreRequestCount(const std::string& store);

}  // namespace bench
