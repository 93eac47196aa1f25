#include "mig_worker/sources/client_cache.h"

namespace worker {

ClientCache& ClientMaps() {
  // Never destroyed: worker threads use it until the process exits.
  static auto* const cache = new ClientCache;
  return *cache;
}

}  // namespace worker
