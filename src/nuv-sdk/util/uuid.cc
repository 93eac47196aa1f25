#include "nuv-sdk/util/uuid.h"

#include "uuid/uuid.h"

namespace nuv::util {

// Drawn from the batched random source: one request id each for most requests.
std::string NewUUID() { return uuid::NewV4().String(); }

}  // namespace nuv::util
