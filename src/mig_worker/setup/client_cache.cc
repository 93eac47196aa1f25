#include "mig_worker/setup/client_cache.h"

namespace worker {

ClientCache& ClientMaps() {
  // Never destroyed: worker threads use it until the process exits.
  static auto* const cache = new ClientCache;
  return *cache;
}

}  // namespace worker
